// The host callback table: the built-in defaults that answer when no client
// is installed, installation, and the wrappers the library calls through.
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"
#include "target/records/gadr.h"

namespace {

// Routes the library's calls to its host through a table of function pointers, with built-in
// functions standing in when no client is installed. A symbol table holds a client pointer and a
// data pointer, and the wrappers check their arguments, find the symbol table and pass that data
// as the first argument of the callback. Calls that start from a .dnm or a source file reach the
// symbol table through it and give -1 when there is none. The wrappers call through the client
// pointer unchecked, so ST_SetClient has to run on a symbol table before they are used.
int32_t default_message(void *, ST_SymTab *, int32_t, int32_t, const char *)
{
    return 0;
}

int32_t default_system(void *, const char *, const char *)
{
    // The -1 returned below also makes STClient_system report the failed command, so a missing
    // client produces two messages.
    ST_Error("[STClient_System] no client set\n");
    return -1;
}

int32_t default_free_notify(void *, ST_SymTab *)
{
    return 0;
}

int32_t default_attach_notify(void *, ST_SymTab *, STDnm *, int32_t, int32_t)
{
    return 0;
}

int32_t default_run_time_adr(void *, ST_SymTab *, gadr *out, const gadr *in, int32_t, int32_t)
{
    *out = *in;
    return 0;
}

// Serves as both the begin and the end callback of relocation, since neither has anything to do
// without a host.
int32_t default_relocate_edge(void *, STDnm *)
{
    return 3;
}

int32_t default_label_offset_adr(void *, gadr *out, STDnm *, const char *)
{
    if (out)
        gadr_set_invalid(*out);
    return 3;
}

int32_t default_variant_tag_var(void *, void **, void *, void *)
{
    return 3;
}

int32_t default_value_from_var(void *, void *)
{
    ST_Error("[STClient_ValueFromVar] no client set\n");
    return 3;
}

int32_t default_pointer_value(void *, gadr *out, void *)
{
    if (out)
        gadr_set_invalid(*out);
    ST_Error("[STClient_PointerValueFromTargetAddress] no client set\n");
    return 3;
}

int32_t default_fixup_var(void *, void *)
{
    return 0;
}

int32_t default_offset_register_number(void *, int32_t *outReg, void *, int32_t reg, int64_t *)
{
    ST_Error("[STClient_OffsetRegisterNumber] no client set\n");
    // The register is passed through unchanged, so the output is defined even though the status is
    // 3.
    if (outReg)
        *outReg = reg;
    return 3;
}

int32_t default_locate_source_file(void *, ST_SourceFile *)
{
    return 1;
}

int32_t default_map_source_path(void *, ST_SymTab *, const char *, char **outPath)
{
    // Null tells the caller that no mapped path was produced, in step with the status 1.
    if (outPath)
        *outPath = nullptr;
    return 1;
}

STClient default_client;
bool default_filled;

// Every callback that the wrappers below use gets a function here. A new member of the table needs
// a default too, because the wrappers do not test for null.
void fill(STClient *c)
{
    c->message = default_message;
    c->system = default_system;
    c->freeNotify = default_free_notify;
    c->attachNotify = default_attach_notify;
    c->runTimeAdrFromAdr = default_run_time_adr;
    c->runTimeRelocateBegin = default_relocate_edge;
    c->labelOffsetAdr = default_label_offset_adr;
    c->runTimeRelocateEnd = default_relocate_edge;
    c->variantTagVar = default_variant_tag_var;
    c->valueFromVar = default_value_from_var;
    c->pointerValueFromTargetAddress = default_pointer_value;
    c->fixupVar = default_fixup_var;
    c->offsetRegisterNumber = default_offset_register_number;
    c->locateSourceFile = default_locate_source_file;
    c->mapSourcePath = default_map_source_path;
}

ST_SymTab *symtab_of(STDnm *dnm)
{
    return dnm ? static_cast<ST_SymTab *>(dnm->symTab) : nullptr;
}

}  // namespace

int32_t ST_InitDefaultClient(STClient *client)
{
    // Meant for a caller's own table: fill it with the defaults, then replace the callbacks the
    // host provides. The shared default is refused once it is filled.
    if (!client || (client == &default_client && default_filled))
        return -1;
    fill(client);
    return 0;
}

const STClient *ST_DefaultClient(void)
{
    if (!default_filled) {
        fill(&default_client);
        default_filled = true;
    }
    return &default_client;
}

int32_t ST_SetClient(ST_SymTab *t, const STClient *client, void *data)
{
    if (!t)
        return -1;
    // The table is kept by pointer, not copied, so the client must outlive its use by the symbol
    // table. A null client selects the defaults, while data is stored either way.
    t->client = client ? client : ST_DefaultClient();
    t->clientData = data;
    return 0;
}

int32_t ST_SetClientData(ST_SymTab *t, void *data)
{
    if (!t)
        return -1;
    t->clientData = data;
    return 0;
}

const STClient *ST_ClientFromSymTab(const ST_SymTab *t)
{
    // The built-in table is reported as null, meaning no client. Passing that null back to
    // ST_SetClient selects the defaults again, so a caller can save and restore the client with
    // this call.
    if (!t || t->client == ST_DefaultClient())
        return nullptr;
    return t->client;
}

void *ST_ClientDataFromSymTab(const ST_SymTab *t)
{
    return t ? t->clientData : nullptr;
}

int32_t STClient_Message(ST_SymTab *t, int32_t code, const char *text)
{
    if (!t)
        return -1;
    return t->client->message(t->clientData, t, code, 0, text);
}

int32_t STClient_system(ST_SymTab *t, const char *command, const char *outputFile)
{
    if (!t || !command)
        return -1;
    // Any result other than 0 counts as failure: it is reported with the command, and with the
    // output file if there is one, and then returned unchanged.
    int32_t r = t->client->system(t->clientData, command, outputFile);
    if (r != 0) {
        if (outputFile)
            ST_Error("[STClient_system]: \"%s > %s\" failed", command, outputFile);
        else
            ST_Error("[STClient_system]: \"%s\" failed", command);
    }
    return r;
}

int32_t STClient_FreeNotify(ST_SymTab *t)
{
    if (!t)
        return -1;
    return t->client->freeNotify(t->clientData, t);
}

int32_t STClient_AttachNotify(ST_SymTab *t, STDnm *dnm, int32_t detach, int32_t after)
{
    if (!t || !dnm)
        return -1;
    return t->client->attachNotify(t->clientData, t, dnm, detach, after);
}

int32_t STClient_RunTimeAdrFromAdr(ST_SymTab *t, gadr *out, const gadr *in, int32_t kind, int32_t flags)
{
    if (!t || !out || !in)
        return -1;
    // The callback works on a local copy, so out and in may be the same address. The copy starts
    // as the input, so a callback that writes nothing leaves the address as it was. The copy is
    // stored whatever the status.
    gadr tmp = *in;
    int32_t r = t->client->runTimeAdrFromAdr(t->clientData, t, &tmp, in, kind, flags);
    *out = tmp;
    return r;
}

int32_t STClient_RunTimeRelocateBegin(STDnm *dnm)
{
    ST_SymTab *t = symtab_of(dnm);
    // A null .dnm and one without a symbol table both give -1, and the callback is not run.
    return t ? t->client->runTimeRelocateBegin(t->clientData, dnm) : -1;
}

int32_t STClient_LabelOffsetAdr(gadr *out, STDnm *dnm, const char *text)
{
    ST_SymTab *t = symtab_of(dnm);
    return t ? t->client->labelOffsetAdr(t->clientData, out, dnm, text) : -1;
}

int32_t STClient_RunTimeRelocateEnd(STDnm *dnm)
{
    ST_SymTab *t = symtab_of(dnm);
    return t ? t->client->runTimeRelocateEnd(t->clientData, dnm) : -1;
}

int32_t STClient_LocateSourceFile(ST_SourceFile *file)
{
    // The source file leads to its .dnm and from there to the symbol table; a gap at any step ends
    // in -1.
    ST_SymTab *t = file ? symtab_of(file->dnm) : nullptr;
    return t ? t->client->locateSourceFile(t->clientData, file) : -1;
}

int32_t STClient_MapSourcePath(ST_SymTab *t, const char *path, char **outPath)
{
    if (!t)
        return -1;
    // Only the symbol table is checked here; path and outPath go to the callback as given, so a
    // client has to handle null in either.
    return t->client->mapSourcePath(t->clientData, t, path, outPath);
}
