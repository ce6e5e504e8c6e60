// Wire and text forms of the architecture records and of the item store.
#include "traceserv/ts_records.h"

#include <cstddef>
#include <cstring>

#include "base/genalloc.h"
#include "dbserv/dbs_leaf.h"
#include "stp/stp_bmsg.h"
#include "traceserv/traceserv1_names.h"

namespace {

// ---- Members as tables of fields ----------------------------------------------------------

enum class Kind { U8, U32, U16x8 };

// One row ties a field's wire id to its place and width in a struct. The kind must match the
// declared width, because the code below copies raw bytes: 1 for U8, 4 for U32, 16 for U16x8. The
// compiler does not check this.
struct MemberField {
    int32_t id;  // local field id
    Kind kind;
    size_t offset;
};

// A named group of fields. Writing, reading and printing all walk the rows from first to last, so
// the row order is both the wire order and the print order.
struct Member {
    int32_t id;  // local id of the member's name
    const MemberField *fields;
    size_t count;
};

// Id and offset come from the same field name, so a row cannot pair one field's id with another's
// offset, and a name without a TS1_F_ id does not compile.
#define TSF(S, f, k) {TS1_F_##f, Kind::k, offsetof(S, f)}
// The count comes from sizeof, so fields must be the array itself, not a pointer to it.
#define TSM(name, fields) {TS1_F_##name, fields, sizeof fields / sizeof fields[0]}

// The only table with a U16x8 row: supported_modes, eight 16-bit values sent as one array.
const MemberField kCapsEtm[] = {
    TSF(TsCapsEtm, ETMConfig, U32), TSF(TsCapsEtm, SysConfig, U32), TSF(TsCapsEtm, id, U32),
    TSF(TsCapsEtm, isLA, U8), TSF(TsCapsEtm, MaxTracePackets, U32), TSF(TsCapsEtm, does_ttr, U8),
    TSF(TsCapsEtm, has_etb, U8), TSF(TsCapsEtm, only_has_etb, U8),
    TSF(TsCapsEtm, etb_bytes, U32), TSF(TsCapsEtm, fifo_bytes, U32),
    TSF(TsCapsEtm, fifo_level_configurable, U8), TSF(TsCapsEtm, supported_modes, U16x8),
    TSF(TsCapsEtm, no_16bit, U8), TSF(TsCapsEtm, no_halfrate, U8), TSF(TsCapsEtm, no_demux, U8),
    TSF(TsCapsEtm, no_multiplexed, U8), TSF(TsCapsEtm, has_coresight, U8),
    TSF(TsCapsEtm, coresight_supported_port_sizes, U32), TSF(TsCapsEtm, delta_timestamps, U8),
    TSF(TsCapsEtm, no_4bit_tstamp_packing, U8), TSF(TsCapsEtm, armv7_m, U8),
    TSF(TsCapsEtm, dwt_ctrl, U32), TSF(TsCapsEtm, branch_address_mva, U8),
    TSF(TsCapsEtm, etmv3_packet_inject, U8), TSF(TsCapsEtm, no_cycle_accurate, U8),
    TSF(TsCapsEtm, data_trace_not_supported, U8), TSF(TsCapsEtm, dwt_available, U32),
    TSF(TsCapsEtm, etmv3_mp_interleaved_data, U8), TSF(TsCapsEtm, no_data_only, U8),
};
const MemberField kCapsIbm[] = {
    TSF(TsCapsIbm, timestamps, U8), TSF(TsCapsIbm, debug_mode, U8),
    TSF(TsCapsIbm, non_cycle_accurate_support, U8), TSF(TsCapsIbm, triggers_enabled, U8),
    TSF(TsCapsIbm, supports_triggers_enabled, U8), TSF(TsCapsIbm, max_buf_size, U32),
    TSF(TsCapsIbm, supports_ppc440_ext_trigger_inject, U8),
};
// There is no matching table for the target data, whose sim part is a single field handled by hand
// in the TraceTargetData functions.
const MemberField kCapsSim[] = {
    TSF(TsCapsSim, cycle_counts, U8), TSF(TsCapsSim, has_variable_length_instructions, U8),
    TSF(TsCapsSim, synchronize_timetag, U8), TSF(TsCapsSim, bit64, U8),
};
const MemberField kCapsNexus[] = {
    TSF(TsCapsNexus, delta_timestamps, U8), TSF(TsCapsNexus, mseo_width, U8),
    TSF(TsCapsNexus, mdo_fullwidth, U8), TSF(TsCapsNexus, has_data_trace, U8),
    TSF(TsCapsNexus, has_watchpoint_counter, U8), TSF(TsCapsNexus, mdo_reducedwidth, U8),
    TSF(TsCapsNexus, start_in_vle, U8), TSF(TsCapsNexus, support_nexus_2010, U8),
    TSF(TsCapsNexus, data_size_width, U8), TSF(TsCapsNexus, map_width, U8),
    TSF(TsCapsNexus, inst_map_width, U8), TSF(TsCapsNexus, cdf_width, U8),
};
// Shared by three members in CapsMember. They differ only in the name id they are sent under, so a
// row added here changes all three.
const MemberField kCapsDataTrace[] = {TSF(TsCapsDataTrace, has_data_trace, U8)};
const MemberField kCapsColdfire[] = {
    TSF(TsCapsColdfire, debug_revision, U8), TSF(TsCapsColdfire, cps, U8)};
const MemberField kCapsIecube2[] = {TSF(TsCapsIecube2, stop_execution_not_supported, U8)};

// Ids go by field name, not by struct: etmv3_packet_inject has the same id here as in kCapsEtm,
// and only the enclosing struct tells the two apart.
const MemberField kTargetEtm[] = {
    TSF(TsTargetEtm, cycle_accurate, U8), TSF(TsTargetEtm, capture_data, U8),
    TSF(TsTargetEtm, break_on_trigger, U8), TSF(TsTargetEtm, trace_coprocessor_registers, U8),
    TSF(TsTargetEtm, half_rate_clocking, U8), TSF(TsTargetEtm, use_time_tags, U8),
    TSF(TsTargetEtm, fifo_stall_bytes, U8), TSF(TsTargetEtm, port_size, U8),
    TSF(TsTargetEtm, port_mode, U8), TSF(TsTargetEtm, context_id_traced, U8),
    TSF(TsTargetEtm, buffer_bytes, U32), TSF(TsTargetEtm, buffer_packets, U32),
    TSF(TsTargetEtm, trace_through_reset, U8), TSF(TsTargetEtm, use_etb, U8),
    TSF(TsTargetEtm, filter_cprt, U8), TSF(TsTargetEtm, data_only, U8),
    TSF(TsTargetEtm, suppress_data, U8), TSF(TsTargetEtm, asic_control, U32),
    TSF(TsTargetEtm, coresight_port_size, U8), TSF(TsTargetEtm, etmv1_ext_trigger_inject, U8),
    TSF(TsTargetEtm, coresight_trace_id, U8), TSF(TsTargetEtm, etmv3_packet_inject, U8),
    TSF(TsTargetEtm, etmv3_ext_trigger_inject, U8),
    TSF(TsTargetEtm, etmv3_ts_interleaved_data, U8),
};
const MemberField kTargetIbm[] = {
    TSF(TsTargetIbm, disable_breakpoints, U8), TSF(TsTargetIbm, halt_on_trace_start, U8),
    TSF(TsTargetIbm, halt_on_trace_stop, U8), TSF(TsTargetIbm, cycle_accurate, U8),
    TSF(TsTargetIbm, timestamps, U8), TSF(TsTargetIbm, num_states, U32),
    TSF(TsTargetIbm, num_bytes, U32), TSF(TsTargetIbm, halt_to_enable_breakpoints, U8),
    TSF(TsTargetIbm, ppc440_ext_trigger_inject, U8),
};
const MemberField kTargetNexus[] = {
    TSF(TsTargetNexus, buffer_size, U32), TSF(TsTargetNexus, mdo_width, U32),
    TSF(TsTargetNexus, fifostall, U8), TSF(TsTargetNexus, branch_history, U8),
    TSF(TsTargetNexus, ownership_trace, U8), TSF(TsTargetNexus, delta_timestamps, U8),
    TSF(TsTargetNexus, clock_divider, U32),
};
const MemberField kTargetColdfire[] = {TSF(TsTargetColdfire, buffer_size, U32)};
const MemberField kTargetV800Midas[] = {
    TSF(TsTargetV800Midas, buffer_size, U32), TSF(TsTargetV800Midas, real, U8),
    TSF(TsTargetV800Midas, tstamp, U8), TSF(TsTargetV800Midas, use_trigger_gui, U8),
    TSF(TsTargetV800Midas, sswon_pc, U8), TSF(TsTargetV800Midas, sswon_data_read, U8),
    TSF(TsTargetV800Midas, sswon_data_write, U8), TSF(TsTargetV800Midas, sswoff_pc, U8),
    TSF(TsTargetV800Midas, sswoff_data_read, U8), TSF(TsTargetV800Midas, sswoff_data_write, U8),
    TSF(TsTargetV800Midas, sample_on, U8), TSF(TsTargetV800Midas, sample_width, U8),
    TSF(TsTargetV800Midas, data_order, U8), TSF(TsTargetV800Midas, invert_trcend, U8),
    TSF(TsTargetV800Midas, packet_version, U8), TSF(TsTargetV800Midas, divisor, U8),
};
const MemberField kTargetV800Iecube[] = {
    TSF(TsTargetV800Iecube, buffer_size, U32), TSF(TsTargetV800Iecube, real, U8),
    TSF(TsTargetV800Iecube, use_trigger_gui, U8), TSF(TsTargetV800Iecube, tstamp, U8),
    TSF(TsTargetV800Iecube, trace_branch_pc, U8),
    TSF(TsTargetV800Iecube, trace_instruction_pc, U8),
    TSF(TsTargetV800Iecube, trace_data_pc, U8), TSF(TsTargetV800Iecube, trace_data, U8),
    TSF(TsTargetV800Iecube, sample_on, U8), TSF(TsTargetV800Iecube, sample_width, U8),
    TSF(TsTargetV800Iecube, data_order, U8), TSF(TsTargetV800Iecube, invert_trcend, U8),
};
const MemberField kTargetSh[] = {
    TSF(TsTargetSh, pin_set, U32), TSF(TsTargetSh, divisor, U32), TSF(TsTargetSh, data_rate, U32),
    TSF(TsTargetSh, real_time, U8), TSF(TsTargetSh, pc_trace, U8), TSF(TsTargetSh, trace_a, U32),
    TSF(TsTargetSh, trace_b, U32), TSF(TsTargetSh, bus_a, U32), TSF(TsTargetSh, bus_b, U32),
    TSF(TsTargetSh, range_a_lo, U32), TSF(TsTargetSh, range_a_hi, U32),
    TSF(TsTargetSh, range_b_lo, U32), TSF(TsTargetSh, range_b_hi, U32),
    TSF(TsTargetSh, timestamp, U8), TSF(TsTargetSh, buffer_size, U32),
};
// halt_on_trace_start is four bytes here but one byte in kTargetIbm under the same id, so the
// width has to be taken from the row and never from the id.
const MemberField kTargetFr[] = {
    TSF(TsTargetFr, halt_on_trace_start, U32), TSF(TsTargetFr, buffer_size, U32),
    TSF(TsTargetFr, timestamp, U8),
};
// Close to kTargetV800Midas but not interchangeable with it: data_order, invert_trcend and
// packet_version are absent, while timeres and the dma_trace fields are added.
const MemberField kTargetV850Midas[] = {
    TSF(TsTargetV850Midas, buffer_size, U32), TSF(TsTargetV850Midas, real, U8),
    TSF(TsTargetV850Midas, tstamp, U8), TSF(TsTargetV850Midas, use_trigger_gui, U8),
    TSF(TsTargetV850Midas, sswon_pc, U8), TSF(TsTargetV850Midas, sswon_data_read, U8),
    TSF(TsTargetV850Midas, sswon_data_write, U8), TSF(TsTargetV850Midas, sswoff_pc, U8),
    TSF(TsTargetV850Midas, sswoff_data_read, U8), TSF(TsTargetV850Midas, sswoff_data_write, U8),
    TSF(TsTargetV850Midas, sample_on, U8), TSF(TsTargetV850Midas, sample_width, U8),
    TSF(TsTargetV850Midas, divisor, U8), TSF(TsTargetV850Midas, timeres, U32),
    TSF(TsTargetV850Midas, dma_trace, U8), TSF(TsTargetV850Midas, dma_trace_read, U8),
    TSF(TsTargetV850Midas, dma_trace_write, U8),
};
const MemberField kTargetIecube2[] = {
    TSF(TsTargetIecube2, buffer_size, U32), TSF(TsTargetIecube2, real, U8),
    TSF(TsTargetIecube2, use_trigger_gui, U8), TSF(TsTargetIecube2, tstamp, U8),
    TSF(TsTargetIecube2, trace_read, U8), TSF(TsTargetIecube2, trace_write, U8),
    TSF(TsTargetIecube2, trace_pc, U8), TSF(TsTargetIecube2, trace_dma, U8),
    TSF(TsTargetIecube2, trace_dma_read, U8), TSF(TsTargetIecube2, trace_dma_write, U8),
    TSF(TsTargetIecube2, timeres, U32), TSF(TsTargetIecube2, buffer_full, U8),
    TSF(TsTargetIecube2, trigger_hit, U8), TSF(TsTargetIecube2, trigger_pos, U8),
};
const MemberField kTargetFirefly[] = {
    TSF(TsTargetFirefly, buffer_size, U32), TSF(TsTargetFirefly, timestamp, U8)};

// The member an arch code selects, or null. The sim member of the target
// data is not in this table: it travels as one bare field.
const Member *CapsMember(uint32_t arch)
{
    // The descriptors are static, so the returned pointers stay valid for the whole run and
    // callers need not copy them.
    static const Member etm = TSM(etm, kCapsEtm), ibm = TSM(ibm, kCapsIbm),
                        sim = TSM(sim, kCapsSim), nexus = TSM(nexus, kCapsNexus),
                        v800m = TSM(v800_midas_ice, kCapsDataTrace),
                        v800i = TSM(v800_iecube, kCapsDataTrace),
                        v850m = TSM(v850e2r_midas_ice, kCapsDataTrace),
                        coldfire = TSM(coldfire, kCapsColdfire),
                        iecube2 = TSM(v850e2r_iecube2, kCapsIecube2);
    // Several codes may share one layout. A code without a case gives null, which the callers take
    // as "no member": they still write or read the u struct, but with nothing inside.
    switch (arch) {
    case 0: case 8: case 14: case 32: return &etm;
    case 3: return &sim;
    case 4: case 5: return &ibm;
    case 11: case 33: return &nexus;
    case 17: return &v800m;
    case 18: return &v800i;
    case 21: return &coldfire;
    case 35: return &v850m;
    case 36: case 42: case 46: return &iecube2;
    default: return nullptr;
    }
}

const Member *TargetMember(uint32_t arch)
{
    // This set of codes is not the one in CapsMember. Codes 33 and 46 have a capabilities member
    // only, 22, 29 and 38 a target member only, and 3 is left to the callers. A new code has to be
    // considered in both switches.
    static const Member etm = TSM(etm, kTargetEtm), ibm = TSM(ibm, kTargetIbm),
                        nexus = TSM(nexus, kTargetNexus), coldfire = TSM(coldfire, kTargetColdfire),
                        v800m = TSM(v800_midas_ice, kTargetV800Midas),
                        v800i = TSM(v800_iecube, kTargetV800Iecube), sh = TSM(sh, kTargetSh),
                        fr = TSM(fr, kTargetFr), v850m = TSM(v850e2r_midas_ice, kTargetV850Midas),
                        iecube2 = TSM(v850e2r_iecube2, kTargetIecube2),
                        firefly = TSM(firefly, kTargetFirefly);
    switch (arch) {
    case 0: case 8: case 14: case 32: return &etm;
    case 4: case 5: return &ibm;
    case 11: return &nexus;
    case 17: return &v800m;
    case 18: return &v800i;
    case 21: return &coldfire;
    case 22: return &sh;
    case 29: return &fr;
    case 35: return &v850m;
    case 36: case 42: return &iecube2;
    case 38: return &firefly;
    default: return nullptr;
    }
}

#undef TSF
#undef TSM

// Writes one struct named after the member, holding its fields in table order. The offsets count
// from base, and callers pass &r->u, so each member struct must begin exactly where u begins.
void PutMember(const Member *mb, const void *base, STPPacket *m)
{
    int32_t slot = 0;
    // slot links this call to BMsgPutStructEnd below; the two must stay paired around the fields.
    BMsgPutStructBegin(m, &slot, mb->id);
    const auto *p = static_cast<const uint8_t *>(base);
    for (size_t i = 0; i < mb->count; ++i) {
        const MemberField &f = mb->fields[i];
        if (f.kind == Kind::U8) {
            BMsgPutU8(m, f.id, p[f.offset]);
        } else if (f.kind == Kind::U32) {
            // The address is only a byte pointer plus an offset. Copying through a local avoids
            // reading it as a uint32_t, which would depend on alignment and break the aliasing
            // rules.
            uint32_t v;
            memcpy(&v, p + f.offset, sizeof v);
            BMsgPutU32(m, f.id, v);
        } else {
            // Eight elements of 2 bytes each; GetMember must use the same two numbers.
            BMsgPutArray(m, f.id, p + f.offset, 8, 2);
        }
    }
    BMsgPutStructEnd(m, &slot);
}

// The mirror of PutMember. The tables hold local ids while the message carries the sender's
// numbering, so the struct's id and each field's id go through map first.
void GetMember(const Member *mb, void *base, STPPacket *m, const int32_t *map)
{
    uint64_t saved = 0;
    BMsgGetStructBegin(m, &saved, DbsPeerId(map, mb->id));
    auto *p = static_cast<uint8_t *>(base);
    for (size_t i = 0; i < mb->count; ++i) {
        const MemberField &f = mb->fields[i];
        int32_t peer = DbsPeerId(map, f.id);
        if (f.kind == Kind::U8) {
            // The byte is stored as received, unlike GetFlag, which folds it to true or false. A 2
            // from the peer stays 2 and is printed and sent on as 2.
            p[f.offset] = BMsgGetU8(m, peer);
        } else if (f.kind == Kind::U32) {
            uint32_t v = BMsgGetU32(m, peer);
            memcpy(p + f.offset, &v, sizeof v);
        } else {
            // Starts as zeros, so an element that the read leaves untouched is stored as 0 and not
            // as stray stack content.
            uint16_t modes[8] = {};
            BMsgGetArray(m, peer, modes, 8, 2);
            memcpy(p + f.offset, modes, sizeof modes);
        }
    }
    BMsgGetStructEnd(m, &saved);
}

// "{name:{field:0x.. field:0x..}}"
void PrintMember(const Member *mb, const void *base, STPLog *log)
{
    STPLogAppendString(log, "{");
    // Local ids double as indexes into TraceServ1FieldNames, so the id list and the name list have
    // to keep the same order.
    STPLogAppendString(log, TraceServ1FieldNames[mb->id]);
    STPLogAppendString(log, ":{");
    const auto *p = static_cast<const uint8_t *>(base);
    for (size_t i = 0; i < mb->count; ++i) {
        const MemberField &f = mb->fields[i];
        // The blank goes before each field but the first, so none trails before the closing
        // braces.
        if (i)
            STPLogAppendString(log, " ");
        STPLogAppendString(log, TraceServ1FieldNames[f.id]);
        STPLogAppendString(log, ":");
        if (f.kind == Kind::U8) {
            STPLogAppendHex(log, p[f.offset], false);
        } else if (f.kind == Kind::U32) {
            uint32_t v;
            memcpy(&v, p + f.offset, sizeof v);
            STPLogAppendHex(log, v, false);
        } else {
            uint16_t modes[8];
            memcpy(modes, p + f.offset, sizeof modes);
            for (uint16_t v : modes)
                STPLogAppendHex(log, v, true);
        }
    }
    STPLogAppendString(log, "}}");
}

// Flags travel as one byte that is exactly 0 or 1.
void PutFlag(STPPacket *m, int32_t id, bool v)
{
    BMsgPutU8(m, id, v ? 1 : 0);
}

// Any nonzero byte counts as true, so a peer's 2 is read as true and goes out again as 1.
bool GetFlag(STPPacket *m, const int32_t *map, int32_t id)
{
    return BMsgGetU8(m, DbsPeerId(map, id)) != 0;
}

// An empty text is released and turned into null, so callers have one form of "no text" to test.
// Any other text is passed to the caller, who then owns it.
char *GetText(STPPacket *m, const int32_t *map, int32_t id)
{
    char *s = BMsgGetString(m, DbsPeerId(map, id));
    if (s && !*s) {
        gen_free_hook(s);
        s = nullptr;
    }
    return s;
}

void Label(STPLog *log, const char *label)
{
    STPLogAppendString(log, label);
}

}  // namespace

// Null tells the caller that the arch code has no capabilities member. Code 3 needs no special
// case here, since its member is in the table.
const char *TsCapsMemberName(uint32_t arch)
{
    const Member *mb = CapsMember(arch);
    return mb ? TraceServ1FieldNames[mb->id] : nullptr;
}

const char *TsTargetMemberName(uint32_t arch)
{
    // TargetMember has no entry for code 3, so without this test the name would come out as null.
    if (arch == 3)
        return "sim";
    const Member *mb = TargetMember(arch);
    return mb ? TraceServ1FieldNames[mb->id] : nullptr;
}

// ---- TraceHardwareCaps ------------------------------------------------------------------------

namespace {

// The eleven flags in wire order.
#define TS_CAPS_FLAGS(X)                                                                         \
    X(data_is_valid) X(buffer_size_bytes) X(buffer_size_configurable) X(buffer_size_known)      \
    X(supports_generic_config) X(supports_retrieve_more) X(supports_collect_while_retrieving)   \
    X(supports_enable_without_clearing) X(can_disable_incremental_retrieve)                     \
    X(uses_new_backward_retrieval_method) X(has_dbserv_packet_size)

}  // namespace

void TraceHardwareCapsInit(TraceHardwareCaps *r)
{
    // Clearing by bytes is right only while the record is plain data without owned pointers. The
    // zeroed arch is itself a listed code: 0 selects the etm member, so a fresh record prints and
    // sends that member with all fields 0.
    memset(r, 0, sizeof *r);
}

void TraceHardwareCapsPrint(const TraceHardwareCaps *r, STPLog *log)
{
    STPLogPrintf(log, "{arch:%d", static_cast<int32_t>(r->arch));
// Expanded once per flag of TS_CAPS_FLAGS. The label is made from the field's own name, so a flag
// added to the list is printed, sent and read with no other edit.
#define X(f)                                                                                     \
    Label(log, " " #f ":");                                                                      \
    STPLogAppendHex(log, r->f ? 1 : 0, false);
    TS_CAPS_FLAGS(X)
#undef X
    Label(log, " dbserv_packet_size:");
    STPLogAppendHex(log, r->dbserv_packet_size, false);
    Label(log, " min_raw_trace_alignment:");
    STPLogAppendHex(log, r->min_raw_trace_alignment, false);
    Label(log, " buffer_size_max:");
    STPLogAppendHex(log, r->buffer_size_max, false);
    Label(log, " buffer_size_max_64:");
    STPLogAppendHex64(log, r->buffer_size_max_64, false);
    Label(log, " identifier:");
    for (uint8_t b : r->identifier)
        STPLogAppendHex(log, b, true);
    Label(log, " u:");
    // For an arch code without a member nothing follows the label, and the text ends in " u:}".
    if (const Member *mb = CapsMember(r->arch))
        PrintMember(mb, &r->u, log);
    Label(log, "}");
}

// TraceHardwareCapsGet reads the fields in this same order; a change to one must be made in the
// other. arch goes first because the reader needs it to choose the member inside u.
void TraceHardwareCapsPut(const TraceHardwareCaps *r, STPPacket *m)
{
    BMsgPutU32(m, TS1_F_arch, r->arch);
#define X(f) PutFlag(m, TS1_F_##f, r->f);
    TS_CAPS_FLAGS(X)
#undef X
    BMsgPutU32(m, TS1_F_dbserv_packet_size, r->dbserv_packet_size);
    BMsgPutU32(m, TS1_F_min_raw_trace_alignment, r->min_raw_trace_alignment);
    BMsgPutU32(m, TS1_F_buffer_size_max, r->buffer_size_max);
    BMsgPutU64(m, TS1_F_buffer_size_max_64, r->buffer_size_max_64);
    // The element size is 1, so the size in bytes is also the element count. This holds only while
    // identifier is an array of bytes.
    BMsgPutArray(m, TS1_F_identifier, r->identifier, static_cast<int32_t>(sizeof r->identifier),
                 1);
    int32_t slot = 0;
    // The struct is written even when the arch code has no member, so the message keeps the same
    // outer shape for each code.
    BMsgPutStructBegin(m, &slot, TS1_F_u);
    if (const Member *mb = CapsMember(r->arch))
        PutMember(mb, &r->u, m);
    BMsgPutStructEnd(m, &slot);
}

void TraceHardwareCapsGet(TraceHardwareCaps *r, STPPacket *m, const int32_t *map)
{
    // This must be read before u: it is the peer's code that decides which table the bytes are
    // read with.
    r->arch = BMsgGetU32(m, DbsPeerId(map, TS1_F_arch));
#define X(f) r->f = GetFlag(m, map, TS1_F_##f);
    TS_CAPS_FLAGS(X)
#undef X
    r->dbserv_packet_size = BMsgGetU32(m, DbsPeerId(map, TS1_F_dbserv_packet_size));
    r->min_raw_trace_alignment = BMsgGetU32(m, DbsPeerId(map, TS1_F_min_raw_trace_alignment));
    r->buffer_size_max = BMsgGetU32(m, DbsPeerId(map, TS1_F_buffer_size_max));
    r->buffer_size_max_64 = BMsgGetU64(m, DbsPeerId(map, TS1_F_buffer_size_max_64));
    BMsgGetArray(m, DbsPeerId(map, TS1_F_identifier), r->identifier,
                 static_cast<int32_t>(sizeof r->identifier), 1);
    uint64_t saved = 0;
    BMsgGetStructBegin(m, &saved, DbsPeerId(map, TS1_F_u));
    // With an unlisted code r->u is not written at all and keeps its earlier content, so the
    // record should have been through TraceHardwareCapsInit.
    if (const Member *mb = CapsMember(r->arch))
        GetMember(mb, &r->u, m, map);
    BMsgGetStructEnd(m, &saved);
}

// ---- TraceTargetData ----------------------------------------------------------------------------

void TraceTargetDataInit(TraceTargetData *r)
{
    // As with the capabilities, arch 0 is a listed code, so a cleared record carries an all-zero
    // etm member and not an empty u.
    memset(r, 0, sizeof *r);
}

void TraceTargetDataPrint(const TraceTargetData *r, STPLog *log)
{
    STPLogPrintf(log, "{arch:%d u:", static_cast<int32_t>(r->arch));
    // Code 3 has one field and no member struct, so it is printed flat as "{sim.buffer_size:...}".
    // The test comes first because TargetMember returns null for it.
    if (r->arch == 3) {
        Label(log, "{sim.buffer_size:");
        STPLogAppendHex(log, r->u.sim.buffer_size, false);
        Label(log, "}");
    } else if (const Member *mb = TargetMember(r->arch)) {
        PrintMember(mb, &r->u, log);
    }
    Label(log, " collect_when_target_halts:");
    STPLogAppendHex(log, r->collect_when_target_halts ? 1 : 0, false);
    Label(log, " collect_when_buffer_fills:");
    STPLogAppendHex(log, r->collect_when_buffer_fills ? 1 : 0, false);
    Label(log, "}");
}

// The two flags follow u here, whereas the capabilities record sends its flags before it.
// TraceTargetDataGet relies on the same order.
void TraceTargetDataPut(const TraceTargetData *r, STPPacket *m)
{
    BMsgPutU32(m, TS1_F_arch, r->arch);
    int32_t slot = 0;
    BMsgPutStructBegin(m, &slot, TS1_F_u);
    // The sim size sits directly inside u, without a nested struct, and has its own id,
    // TS1_F_sim_buffer_size, separate from the buffer_size id that the tables use.
    if (r->arch == 3)
        BMsgPutU32(m, TS1_F_sim_buffer_size, r->u.sim.buffer_size);
    else if (const Member *mb = TargetMember(r->arch))
        PutMember(mb, &r->u, m);
    BMsgPutStructEnd(m, &slot);
    PutFlag(m, TS1_F_collect_when_target_halts, r->collect_when_target_halts);
    PutFlag(m, TS1_F_collect_when_buffer_fills, r->collect_when_buffer_fills);
}

void TraceTargetDataGet(TraceTargetData *r, STPPacket *m, const int32_t *map)
{
    r->arch = BMsgGetU32(m, DbsPeerId(map, TS1_F_arch));
    uint64_t saved = 0;
    BMsgGetStructBegin(m, &saved, DbsPeerId(map, TS1_F_u));
    // The branches must match those of TraceTargetDataPut. For a code in neither branch r->u stays
    // as it was before the call.
    if (r->arch == 3)
        r->u.sim.buffer_size = BMsgGetU32(m, DbsPeerId(map, TS1_F_sim_buffer_size));
    else if (const Member *mb = TargetMember(r->arch))
        GetMember(mb, &r->u, m, map);
    BMsgGetStructEnd(m, &saved);
    r->collect_when_target_halts = GetFlag(m, map, TS1_F_collect_when_target_halts);
    r->collect_when_buffer_fills = GetFlag(m, map, TS1_F_collect_when_buffer_fills);
}

// ---- Items and the store --------------------------------------------------------------------------

namespace {

// The one list of the item's texts, used for printing, sending and reading. A text added to
// TraceConfigItem but not here would be dropped without notice when an item crosses the link.
#define TS_ITEM_TEXTS(X)                                                                         \
    X(name) X(config_name) X(help_key) X(parent) X(requires_name) X(requires_value)             \
    X(default_value) X(value)

}  // namespace

void TraceConfigItemPrint(const TraceConfigItem *r, STPLog *log)
{
    STPLogPrintf(log, "{type:%d hidden:", static_cast<int32_t>(r->type));
    STPLogAppendHex(log, r->hidden ? 1 : 0, false);
    Label(log, " temporary:");
    STPLogAppendHex(log, r->temporary ? 1 : 0, false);
    Label(log, " disabled:");
    STPLogAppendHex(log, r->disabled ? 1 : 0, false);
#define X(f)                                                                                     \
    Label(log, " " #f ":");                                                                      \
    DbsPrintString(log, r->f);
    TS_ITEM_TEXTS(X)
#undef X
    Label(log, " num_choices:");
    STPLogAppendHex(log, static_cast<uint32_t>(r->num_choices), false);
    Label(log, " choices:");
    // The array is tested as well as the count, so an item that claims choices without having an
    // array prints an empty list.
    for (int32_t i = 0; r->choices && i < r->num_choices; ++i) {
        DbsPrintString(log, r->choices[i]);
        Label(log, ", ");
    }
    Label(log, " num_choice_ints:");
    STPLogAppendHex(log, static_cast<uint32_t>(r->num_choice_ints), false);
    Label(log, " choice_ints:");
    for (int32_t i = 0; r->choice_ints && i < r->num_choice_ints; ++i)
        STPLogAppendHex(log, static_cast<uint32_t>(r->choice_ints[i]), true);
    STPLogPrintf(log, " scope:%d}", static_cast<int32_t>(r->scope));
}

// Sends the counts that can be backed by data, not the stored ones: an item with num_choices 4 but
// a null choices goes out as 0 with no elements, and so does one with a negative count.
void TraceConfigItemPut(const TraceConfigItem *r, STPPacket *m)
{
    BMsgPutU32(m, TS1_F_type, r->type);
    PutFlag(m, TS1_F_hidden, r->hidden);
    PutFlag(m, TS1_F_temporary, r->temporary);
    PutFlag(m, TS1_F_disabled, r->disabled);
#define X(f) BMsgPutString(m, TS1_F_##f, r->f);
    TS_ITEM_TEXTS(X)
#undef X
    uint32_t n = r->choices && r->num_choices > 0 ? static_cast<uint32_t>(r->num_choices) : 0;
    // The count goes out twice: as the record's own field and as the array's element count.
    // TraceConfigItemGet uses only the second.
    BMsgPutU32(m, TS1_F_num_choices, n);
    BMsgPutU32(m, DBS_ID_ARRAY_COUNT, n);
    for (uint32_t i = 0; i < n; ++i)
        BMsgPutString(m, DBS_ID_ARRAY_ELEMENT, r->choices[i]);
    // The same rule as for the choices: a missing array or a count below 1 is sent as 0.
    int32_t ints = r->choice_ints && r->num_choice_ints > 0 ? r->num_choice_ints : 0;
    BMsgPutU32(m, TS1_F_num_choice_ints, static_cast<uint32_t>(ints));
    BMsgPutCountedArray(m, TS1_F_choice_ints, r->choice_ints, ints, 4);
    BMsgPutU32(m, TS1_F_scope, r->scope);
}

// Overwrites every pointer without releasing the old one, so r must be a fresh item. The texts and
// arrays read belong to r afterwards, to be released with TraceConfigItem_Free.
void TraceConfigItemGet(TraceConfigItem *r, STPPacket *m, const int32_t *map)
{
    r->type = BMsgGetU32(m, DbsPeerId(map, TS1_F_type));
    r->hidden = GetFlag(m, map, TS1_F_hidden);
    r->temporary = GetFlag(m, map, TS1_F_temporary);
    r->disabled = GetFlag(m, map, TS1_F_disabled);
// Read without GetText, so an empty item text is not turned into null as the store's own three
// texts are.
#define X(f) r->f = BMsgGetString(m, DbsPeerId(map, TS1_F_##f));
    TS_ITEM_TEXTS(X)
#undef X
    // The counts are those of the entries delivered, whatever the count
    // fields claim: nothing may ever look past what was read.
    uint32_t n = DbsAvailableElements(m, BMsgGetU32(m, DBS_ID_ARRAY_COUNT));
    // num_choices is an int32_t; a larger count would turn negative in the cast below, so it is
    // treated as no choices.
    if (n > INT32_MAX)
        n = 0;
    r->choices = nullptr;
    if (n) {
        r->choices = static_cast<char **>(gen_calloc_hook(n, sizeof(char *)));
        for (uint32_t i = 0; i < n; ++i)
            r->choices[i] = BMsgGetString(m, DBS_ID_ARRAY_ELEMENT);
    }
    r->num_choices = static_cast<int32_t>(n);
    uint32_t ints = 0;
    r->choice_ints = static_cast<int32_t *>(
        BMsgGetCountedArray(m, DbsPeerId(map, TS1_F_choice_ints), &ints, 4));
    // Array and count are kept or dropped together, so a null choice_ints always comes with a
    // count of 0. Nothing here ties this count to num_choices: a peer may send three choices and
    // two integers, so code that pairs them by index must check both.
    if (!r->choice_ints || ints > INT32_MAX) {
        gen_free_hook(r->choice_ints);
        r->choice_ints = nullptr;
        ints = 0;
    }
    r->num_choice_ints = static_cast<int32_t>(ints);
    r->scope = BMsgGetU32(m, DbsPeerId(map, TS1_F_scope));
}

// The member defaults already make a new store empty, so there is nothing left to do. It does not
// reset a store in use; TraceConfigItemsFree is for that.
void TraceConfigItemsInit(TraceConfigItems * /*r*/) {}

void TraceConfigItemsFree(TraceConfigItems *r)
{
    r->clear();
}

// Each item is followed by ", ", the last one too.
void TraceConfigItemsPrint(const TraceConfigItems *r, STPLog *log)
{
    Label(log, "{num:");
    STPLogAppendHex(log, static_cast<uint32_t>(r->num), false);
    Label(log, " items:");
    for (int32_t i = 0; r->items && i < r->num; ++i) {
        TraceConfigItemPrint(&r->items[i], log);
        Label(log, ", ");
    }
    Label(log, " gui_label:");
    DbsPrintString(log, r->gui_label);
    Label(log, " config_file_child_tree_name:");
    DbsPrintString(log, r->config_file_child_tree_name);
    Label(log, " help_key:");
    DbsPrintString(log, r->help_key);
    Label(log, "}");
}

// Only the items and the three texts travel. capacity, newItemsAllowed and the lookup cache are
// local to each side and are not sent.
void TraceConfigItemsPut(const TraceConfigItems *r, STPPacket *m)
{
    // A store with no array or a count below 1 goes out as an empty list, so the loop below never
    // touches a null items.
    uint32_t n = r->items && r->num > 0 ? static_cast<uint32_t>(r->num) : 0;
    BMsgPutU32(m, TS1_F_num, n);
    BMsgPutU32(m, DBS_ID_ARRAY_COUNT, n);
    for (uint32_t i = 0; i < n; ++i)
        DbsPutRecord(m, DBS_ID_ARRAY_ELEMENT, &r->items[i], TraceConfigItemPut);
    BMsgPutString(m, TS1_F_gui_label, r->gui_label);
    BMsgPutString(m, TS1_F_config_file_child_tree_name, r->config_file_child_tree_name);
    BMsgPutString(m, TS1_F_help_key, r->help_key);
}

void TraceConfigItemsGet(TraceConfigItems *r, STPPacket *m, const int32_t *map)
{
    // The pointers assigned below replace the old ones outright, so whatever the store held has to
    // be released before that.
    r->clear();
    uint32_t n = DbsAvailableElements(m, BMsgGetU32(m, DBS_ID_ARRAY_COUNT));
    // num is an int32_t, so a count that does not fit is read as an empty store.
    if (n > INT32_MAX)
        n = 0;
    if (n) {
        r->items = static_cast<TraceConfigItem *>(gen_calloc_hook(n, sizeof(TraceConfigItem)));
        for (uint32_t i = 0; i < n; ++i) {
            // The allocation gives only raw zeroed memory. Placement new starts each item's life
            // with its default values, which gives TraceConfigItemGet the fresh item it needs.
            new (&r->items[i]) TraceConfigItem();
            DbsGetRecord(m, DBS_ID_ARRAY_ELEMENT, &r->items[i], map, TraceConfigItemGet);
        }
    }
    // Set from the entries read; the separate TS1_F_num field in the message is not consulted.
    r->num = static_cast<int32_t>(n);
    // The array has exactly n slots and none to spare. After a read capacity is therefore 0 even
    // when num is not, and code that adds items must not take capacity >= num for granted.
    r->capacity = 0;
    r->gui_label = GetText(m, map, TS1_F_gui_label);
    r->config_file_child_tree_name = GetText(m, map, TS1_F_config_file_child_tree_name);
    r->help_key = GetText(m, map, TS1_F_help_key);
}
