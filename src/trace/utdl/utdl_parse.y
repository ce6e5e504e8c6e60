/* Grammar of the trigger language. Every rule builds its part of the
   tables as it is reduced; there is no error recovery: the first error ends
   the parse, and what was entered into the tables before it stays. */
%define api.prefix {utdl_yy}
%define parse.error simple

%code requires {
#include <cstdint>
#include "trace/utdl/utdl.h"
}

%code {
#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "trace/utdl/utdl_internal.h"

/* The state stack starts small and may grow to 10000 entries; deeper text
   is refused with result 2. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

#define utdl_yylex UtdlLex

SymbolTableAccessor *utdl_parse_accessor = nullptr;

static void utdl_yyerror(const char *message)
{
    /* The generator's own texts, in the words our users know. */
    if (strcmp(message, "memory exhausted") == 0)
        UtdlConfigError("parser stack overflow");
    else
        UtdlConfigError("parse error");
}

static UtdlRange *NewRange(uint32_t kind, uint64_t start, uint64_t end)
{
    UtdlRange *range = new UtdlRange{};
    range->kind = kind;
    range->start = start;
    range->end = end;
    return range;
}

/* A C symbol's start (mode 0), extent length (sizeof) or exit (mode 1). */
static bool SymbolBound(const char *name, int32_t mode, uint64_t *start, uint64_t *end)
{
    if (LookupUtdlCSymbol(utdl_parse_accessor, name, start, end, mode, nullptr) == 1)
        return true;
    UtdlConfigError("Undefined C symbol: %s", name);
    return false;
}

/* A new node above children of the given depth, or null after a
   configuration error when the text would build too many or too deep. */
static UtdlCondition *NewNode(uint32_t kind, uint32_t below)
{
    if (!ChargeUtdlNode())
        return nullptr;
    if (below >= kUtdlMaxDepth) {
        UtdlConfigError("condition nested deeper than %u levels", kUtdlMaxDepth);
        return nullptr;
    }
    UtdlCondition *node = NewUtdlCondition(kind);
    node->depth = below + 1;
    return node;
}

static uint32_t Deeper(const UtdlCondition *a, const UtdlCondition *b)
{
    return a->depth > b->depth ? a->depth : b->depth;
}

static bool SetAttribute(UtdlResource *r, const char *attribute, bool complement, uint64_t n)
{
    if (gen_strequal(attribute, "value")) {
        r->negate = complement ? 1 : 0;
        r->value_test = 1;
        r->value = n;
        if (r->value_mask == 0)
            r->value_mask = ~0ull;
    } else if (gen_strequal(attribute, "valuebitmask")) {
        r->value_test = 1;
        r->value_mask = complement ? ~n : n;
    } else if (gen_strequal(attribute, "accesssize")) {
        r->access_size_mask = (uint8_t)(complement ? ~n : n);
    } else if (gen_strequal(attribute, "bitmask")) {
        r->address_mask = complement ? ~n : n;
    } else {
        return false;
    }
    return true;
}
}

%union {
    uint64_t number;
    uint32_t code;
    char *text;
    UtdlCondition *cond;
    UtdlRange *range;
    UtdlStateValue *value;
}

%token <code> Y_RES_TYPE Y_BOP Y_UOP Y_INT_OP
%token <number> Y_INT
%token <text> Y_ID Y_C_ID
%token Y_STATE Y_COUNT Y_SIZEOF Y_EXIT Y_RANGE Y_EQ Y_DASH Y_PLUS Y_LPAREN Y_RPAREN Y_COLON

%type <cond> condition count_int
%type <range> range
%type <number> range_tok
%type <code> data_not
%type <value> state

%destructor { gen_free_hook($$); } <text>
%destructor { FreeUtdlCondition($$); } <cond>
%destructor { FreeUtdlRange($$); } <range>

/* "&" and "|" share one level and group to the left; "~" binds tighter.
   The operand of "count" reaches over both up to the comparison, since
   only a comparison can follow it. */
%left Y_BOP
%precedence Y_UOP

%%

statement_list
    : %empty
    | statement_list statement
    ;

statement
    : resource
    | state
    | Y_COLON Y_ID Y_EQ condition
        {
            AddUtdlGlobalCondition($2, $4);
            $4 = nullptr;
            gen_free_and_clear(&$2);
        }
    ;

condition
    : Y_LPAREN condition Y_RPAREN   { $$ = $2; $2 = nullptr; }
    | Y_ID
        {
            UtdlResource *defined = nullptr;
            if (!FindUtdlSymbol($1, &defined)) {
                UtdlConfigError("Undefined symbol: %s", $1);
                gen_free_hook($1);
                YYABORT;
            }
            $$ = NewNode(UTDL_COND_RESOURCE, 0);
            if (!$$) {
                gen_free_hook($1);
                YYABORT;
            }
            $$->resource = new UtdlResource(*defined);
            $$->resource->borrowed = 1;
            gen_free_and_clear(&$1);
        }
    | condition Y_BOP condition
        {
            $$ = NewNode(UTDL_COND_BOP, Deeper($1, $3));
            if (!$$) {
                FreeUtdlCondition($1);
                FreeUtdlCondition($3);
                YYABORT;
            }
            $$->op = $2;
            $$->left = $1;
            $$->right = $3;
            $1 = $3 = nullptr;
        }
    | Y_UOP condition
        {
            $$ = NewNode(UTDL_COND_UOP, $2->depth);
            if (!$$) {
                FreeUtdlCondition($2);
                YYABORT;
            }
            $$->op = $1;
            $$->left = $2;
            $2 = nullptr;
        }
    | Y_RES_TYPE range
        {
            $$ = NewNode(UTDL_COND_RESOURCE, 0);
            if (!$$) {
                FreeUtdlRange($2);
                YYABORT;
            }
            $$->resource = NewUtdlResource($1, $2);
            $2 = nullptr;
        }
    | count_int Y_INT_OP Y_INT
        {
            $$ = NewNode(UTDL_COND_COUNT, $1->depth);
            if (!$$) {
                FreeUtdlCondition($1);
                YYABORT;
            }
            UtdlCounter *counter = new UtdlCounter{};
            counter->op = $2;
            counter->limit = $3;
            counter->condition = $1;
            $1 = nullptr;
            AddUtdlCounter(counter);
            $$->counter = counter;
        }
    | Y_STATE Y_LPAREN Y_ID Y_RPAREN Y_INT_OP Y_ID
        {
            if ($5 != UTDL_EQ && $5 != UTDL_NE) {
                UtdlConfigError("Illegal comparison for states");
                gen_free_hook($3);
                gen_free_hook($6);
                YYABORT;
            }
            $$ = NewNode(UTDL_COND_STATE, 0);
            if (!$$) {
                gen_free_hook($3);
                gen_free_hook($6);
                YYABORT;
            }
            UtdlState *state = FindOrAddUtdlState($3);
            $$->state_value = FindOrAddUtdlStateValue(state, $6);
            $$->equal = $5 == UTDL_EQ ? 1 : 0;
            gen_free_and_clear(&$3);
            gen_free_and_clear(&$6);
        }
    ;

count_int
    : Y_COUNT condition   { $$ = $2; $2 = nullptr; }
    ;

data_not
    : Y_UOP    { $$ = 1; }
    | %empty   { $$ = 0; }
    ;

resource
    : Y_RES_TYPE Y_ID Y_EQ range
        {
            if (!ChargeUtdlNode()) {
                gen_free_hook($2);
                FreeUtdlRange($4);
                YYABORT;
            }
            UtdlResource *r = NewUtdlResource($1, $4);
            $4 = nullptr;
            if (!DefineUtdlSymbol($2, r)) {
                FreeUtdlResource(r);
                gen_free_hook($2);
                YYABORT;
            }
        }
    | Y_ID Y_COLON Y_ID Y_EQ data_not Y_INT
        {
            UtdlResource *r = nullptr;
            const bool set = FindUtdlSymbol($1, &r) && SetAttribute(r, $3, $5 != 0, $6);
            gen_free_hook($1);
            gen_free_hook($3);
            if (!set)
                YYABORT;
        }
    ;

range
    : range_tok                               { $$ = NewRange(UTDL_RANGE_ONE, $1, 0); }
    | Y_RANGE Y_LPAREN Y_C_ID Y_RPAREN
        {
            uint64_t start = 0, end = 0;
            const bool found = SymbolBound($3, 0, &start, &end);
            gen_free_hook($3);
            if (!found)
                YYABORT;
            $$ = NewRange(UTDL_RANGE_SYMBOL, start, end);
        }
    | range_tok Y_DASH range_tok              { $$ = NewRange(UTDL_RANGE_DASH, $1, $3); }
    | range_tok Y_PLUS range_tok              { $$ = NewRange(UTDL_RANGE_PLUS, $1, $1 + $3); }
    ;

range_tok
    : Y_INT    { $$ = $1; }
    | Y_C_ID
        {
            uint64_t start = 0;
            const bool found = SymbolBound($1, 0, &start, nullptr);
            gen_free_hook($1);
            if (!found)
                YYABORT;
            $$ = start;
        }
    | Y_ID
        {
            uint64_t start = 0;
            const bool found = SymbolBound($1, 0, &start, nullptr);
            gen_free_hook($1);
            if (!found)
                YYABORT;
            $$ = start;
        }
    | Y_SIZEOF Y_LPAREN Y_C_ID Y_RPAREN
        {
            uint64_t start = 0, end = 0;
            const bool found = SymbolBound($3, 0, &start, &end);
            gen_free_hook($3);
            if (!found)
                YYABORT;
            $$ = end - start;
        }
    | Y_EXIT Y_LPAREN Y_C_ID Y_RPAREN
        {
            uint64_t start = 0, end = 0;
            const bool found = SymbolBound($3, 1, &start, &end);
            gen_free_hook($3);
            if (!found)
                YYABORT;
            $$ = end;
        }
    ;

state
    : Y_STATE Y_ID Y_COLON Y_ID
        {
            if (!ChargeUtdlNode()) {
                gen_free_hook($2);
                gen_free_hook($4);
                YYABORT;
            }
            UtdlState *state = FindOrAddUtdlState($2);
            $$ = FindOrAddUtdlStateValue(state, $4);
            gen_free_and_clear(&$2);
            gen_free_and_clear(&$4);
        }
    | state Y_EQ Y_ID condition
        {
            if (!ChargeUtdlNode()) {
                gen_free_hook($3);
                FreeUtdlCondition($4);
                YYABORT;
            }
            UtdlStateValue *target = FindOrAddUtdlStateValue($1->state, $3);
            AddUtdlTransition($1, target, $4);
            $4 = nullptr;
            $$ = $1;
            gen_free_and_clear(&$3);
        }
    ;

%%

int32_t UtdlParse(SymbolTableAccessor *accessor)
{
    utdl_parse_accessor = accessor;
    const int result = utdl_yyparse();
    utdl_parse_accessor = nullptr;
    return result;
}
