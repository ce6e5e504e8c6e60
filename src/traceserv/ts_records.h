// The records of the trace collector's interface that the generator does
// not write: the two architecture records with their per-architecture
// unions, and the wire form of the configuration-item store.
//
// Each has <R>Init (the empty value), <R>Print (its text form on the current
// protocol-log line), <R>Put (its fields into the current scope of an
// outgoing message) and <R>Get (its fields from the current scope of a
// received message, through the peer's field ids). The store also has
// TraceConfigItemsFree, which empties it.
//
// The arch code selects the member of u. A code without member writes an
// empty u, reads nothing into it and prints nothing for it. Bytes of a
// member keep the value read (a port size of 4 stays 4); the flags of the
// records themselves are truth values.
#ifndef OSTRIX_TRACESERV_TS_RECORDS_H
#define OSTRIX_TRACESERV_TS_RECORDS_H

#include <cstdint>

#include "stp/stp_log.h"
#include "stp/stp_packet.h"
#include "traceserv/trace_config_items.h"

// ---- Members of TraceHardwareCaps.u ----------------------------------------------------

struct TsCapsEtm {
    uint32_t ETMConfig, SysConfig, id;
    uint8_t isLA;
    uint32_t MaxTracePackets;
    uint8_t does_ttr, has_etb, only_has_etb;
    uint32_t etb_bytes, fifo_bytes;
    uint8_t fifo_level_configurable;
    uint16_t supported_modes[8];
    uint8_t no_16bit, no_halfrate, no_demux, no_multiplexed, has_coresight;
    uint32_t coresight_supported_port_sizes;
    uint8_t delta_timestamps, no_4bit_tstamp_packing, armv7_m;
    uint32_t dwt_ctrl;
    uint8_t branch_address_mva, etmv3_packet_inject, no_cycle_accurate, data_trace_not_supported;
    uint32_t dwt_available;
    uint8_t etmv3_mp_interleaved_data, no_data_only;
};

struct TsCapsIbm {
    uint8_t timestamps, debug_mode, non_cycle_accurate_support, triggers_enabled,
        supports_triggers_enabled;
    uint32_t max_buf_size;
    uint8_t supports_ppc440_ext_trigger_inject;
};

// The simulator's own member; its four bytes stand in this order.
struct TsCapsSim {
    uint8_t cycle_counts, has_variable_length_instructions, synchronize_timetag, bit64;
};

struct TsCapsNexus {
    uint8_t delta_timestamps, mseo_width, mdo_fullwidth, has_data_trace, has_watchpoint_counter,
        mdo_reducedwidth, start_in_vle, support_nexus_2010, data_size_width, map_width,
        inst_map_width, cdf_width;
};

struct TsCapsDataTrace {
    uint8_t has_data_trace;
};

struct TsCapsColdfire {
    uint8_t debug_revision, cps;
};

struct TsCapsIecube2 {
    uint8_t stop_execution_not_supported;
};

union TsCapsUnion {
    TsCapsEtm etm;
    TsCapsIbm ibm;
    TsCapsSim sim;
    TsCapsNexus nexus;
    TsCapsDataTrace v800_midas_ice;
    TsCapsDataTrace v800_iecube;
    TsCapsDataTrace v850e2r_midas_ice;
    TsCapsColdfire coldfire;
    TsCapsIecube2 v850e2r_iecube2;
};

// ---- Members of TraceTargetData.u ------------------------------------------------------

struct TsTargetEtm {
    uint8_t cycle_accurate, capture_data, break_on_trigger, trace_coprocessor_registers,
        half_rate_clocking, use_time_tags, fifo_stall_bytes, port_size, port_mode,
        context_id_traced;
    uint32_t buffer_bytes, buffer_packets;
    uint8_t trace_through_reset, use_etb, filter_cprt, data_only, suppress_data;
    uint32_t asic_control;
    uint8_t coresight_port_size, etmv1_ext_trigger_inject, coresight_trace_id, etmv3_packet_inject,
        etmv3_ext_trigger_inject, etmv3_ts_interleaved_data;
};

// The simulator's own member: one u32, on the wire the field sim_buffer_size.
struct TsTargetSim {
    uint32_t buffer_size;
};

struct TsTargetIbm {
    uint8_t disable_breakpoints, halt_on_trace_start, halt_on_trace_stop, cycle_accurate,
        timestamps;
    uint32_t num_states, num_bytes;
    uint8_t halt_to_enable_breakpoints, ppc440_ext_trigger_inject;
};

struct TsTargetNexus {
    uint32_t buffer_size, mdo_width;
    uint8_t fifostall, branch_history, ownership_trace, delta_timestamps;
    uint32_t clock_divider;
};

struct TsTargetColdfire {
    uint32_t buffer_size;
};

struct TsTargetV800Midas {
    uint32_t buffer_size;
    uint8_t real, tstamp, use_trigger_gui, sswon_pc, sswon_data_read, sswon_data_write, sswoff_pc,
        sswoff_data_read, sswoff_data_write, sample_on, sample_width, data_order, invert_trcend,
        packet_version, divisor;
};

struct TsTargetV800Iecube {
    uint32_t buffer_size;
    uint8_t real, use_trigger_gui, tstamp, trace_branch_pc, trace_instruction_pc, trace_data_pc,
        trace_data, sample_on, sample_width, data_order, invert_trcend;
};

struct TsTargetSh {
    uint32_t pin_set, divisor, data_rate;
    uint8_t real_time, pc_trace;
    uint32_t trace_a, trace_b, bus_a, bus_b, range_a_lo, range_a_hi, range_b_lo, range_b_hi;
    uint8_t timestamp;
    uint32_t buffer_size;
};

struct TsTargetFr {
    uint32_t halt_on_trace_start, buffer_size;
    uint8_t timestamp;
};

struct TsTargetV850Midas {
    uint32_t buffer_size;
    uint8_t real, tstamp, use_trigger_gui, sswon_pc, sswon_data_read, sswon_data_write, sswoff_pc,
        sswoff_data_read, sswoff_data_write, sample_on, sample_width, divisor;
    uint32_t timeres;
    uint8_t dma_trace, dma_trace_read, dma_trace_write;
};

struct TsTargetIecube2 {
    uint32_t buffer_size;
    uint8_t real, use_trigger_gui, tstamp, trace_read, trace_write, trace_pc, trace_dma,
        trace_dma_read, trace_dma_write;
    uint32_t timeres;
    uint8_t buffer_full, trigger_hit, trigger_pos;
};

struct TsTargetFirefly {
    uint32_t buffer_size;
    uint8_t timestamp;
};

union TsTargetUnion {
    TsTargetEtm etm;
    TsTargetSim sim;
    TsTargetIbm ibm;
    TsTargetNexus nexus;
    TsTargetColdfire coldfire;
    TsTargetV800Midas v800_midas_ice;
    TsTargetV800Iecube v800_iecube;
    TsTargetSh sh;
    TsTargetFr fr;
    TsTargetV850Midas v850e2r_midas_ice;
    TsTargetIecube2 v850e2r_iecube2;
    TsTargetFirefly firefly;
};

// ---- The records ---------------------------------------------------------------------------

// What a traced target's trace hardware offers. In memory identifier
// follows u (on the wire it comes before it).
struct TraceHardwareCaps {
    uint32_t arch;
    bool data_is_valid, buffer_size_bytes, buffer_size_configurable, buffer_size_known,
        supports_generic_config, supports_retrieve_more, supports_collect_while_retrieving,
        supports_enable_without_clearing, can_disable_incremental_retrieve,
        uses_new_backward_retrieval_method, has_dbserv_packet_size;
    uint32_t dbserv_packet_size, min_raw_trace_alignment, buffer_size_max;
    uint64_t buffer_size_max_64;
    TsCapsUnion u;
    uint8_t identifier[32];
};

// The collector's per-architecture trace settings.
struct TraceTargetData {
    uint32_t arch;
    TsTargetUnion u;
    bool collect_when_target_halts, collect_when_buffer_fills;
};

// The names of the members that an arch code selects, null for none.
const char *TsCapsMemberName(uint32_t arch);
const char *TsTargetMemberName(uint32_t arch);

void TraceHardwareCapsInit(TraceHardwareCaps *r);
void TraceHardwareCapsPrint(const TraceHardwareCaps *r, STPLog *log);
void TraceHardwareCapsPut(const TraceHardwareCaps *r, STPPacket *m);
void TraceHardwareCapsGet(TraceHardwareCaps *r, STPPacket *m, const int32_t *map);

void TraceTargetDataInit(TraceTargetData *r);
void TraceTargetDataPrint(const TraceTargetData *r, STPLog *log);
void TraceTargetDataPut(const TraceTargetData *r, STPPacket *m);
void TraceTargetDataGet(TraceTargetData *r, STPPacket *m, const int32_t *map);

// Items of the store, one structure field each.
void TraceConfigItemPrint(const TraceConfigItem *r, STPLog *log);
void TraceConfigItemPut(const TraceConfigItem *r, STPPacket *m);
void TraceConfigItemGet(TraceConfigItem *r, STPPacket *m, const int32_t *map);

// The store. Get reads into an empty store; its count and every list's
// count are the entries actually delivered, whatever count field came with
// them. Init leaves a store as it is (its constructor made it empty).
void TraceConfigItemsInit(TraceConfigItems *r);
void TraceConfigItemsFree(TraceConfigItems *r);
void TraceConfigItemsPrint(const TraceConfigItems *r, STPLog *log);
void TraceConfigItemsPut(const TraceConfigItems *r, STPPacket *m);
void TraceConfigItemsGet(TraceConfigItems *r, STPPacket *m, const int32_t *map);

#endif  // OSTRIX_TRACESERV_TS_RECORDS_H
