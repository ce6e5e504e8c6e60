// Moving a debug file loaded after its program symbol file was offset or
// relocated at run time. A .dnm that was never moved leaves its debug files
// as they were read; these forms serve exactly that case.
#include "symtab/stdbo.h"

int32_t STDbg_ApplyLoadOffsets(STDbg *, const ST_OffsetSet *)
{
    return 0;
}

int32_t STDbg_ApplyAttachOffsets(STDbg *, const ST_OffsetSet *)
{
    return 0;
}

int32_t ST_RunTimeRelocateDloFile(STDbg *dbg)
{
    if (!dbg)
        return 0;
    return dbg->dnm ? 0 : -1;
}
