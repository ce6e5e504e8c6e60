// Text primitives of the stack-usage report (boxed headings, numbered
// section headings, value lines, wrapped blocks, the start time), the
// executive summary and the section warning, and the handler that writes a
// report file with its summary and table of contents ahead of the sections.
//
// Report text is at most 79 columns: rules of 79 '-', a boxed title field
// of 75, value labels padded to 64 with 7 spaces before the value.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/genformat.h"
#include "base/genout.h"
#include "base/gensys.h"
#include "stackuse/cganalyzer.h"
#include "utility/ut_stringlist.h"

namespace {

// Lays out report text in fixed columns and puts it in its final order. The analyzer's methods
// format their lines through Print, and CgaReportFile::Handler receives report text with flags:
// text marked as inside a section is gathered in memory, other text goes straight to the stream,
// and the end message writes the gathered sections after it. That is how the summary and the
// contents lines come ahead of sections produced in the same pass. The handler works on whichever
// CgaReportFile was constructed last, so one has to exist while the report is printed.
constexpr int32_t CHECK_SECTION_NESTING = 20150824;
constexpr int32_t CHECK_TEXT_BLOCK = 20111006;
constexpr int32_t CHECK_SUMMARY_UNKNOWN = 20110915;

const char RULE[] = "-------------------------------------------------------------------------------";
static_assert(sizeof RULE - 1 == 79, "report rule is 79 columns");

}  // namespace

void CallGraphAnalyzer::PrintBoxedHeading(const char *title)
{
    if (!title)
        return;
    // Titles of up to 73 characters get a closing bar: 3 columns, the 75-wide field and the bar
    // make 79, with at least two blanks before the bar. A longer title is printed whole without
    // it.
    if (strlen(title) + 6 < 80)
        Print("%s\n|  %-*s|\n%s\n\n", RULE, 75, title, RULE);
    else
        Print("%s\n|  %s\n%s\n\n", RULE, title, RULE);
}

void CallGraphAnalyzer::BeginSection(int32_t *counter, const char *format, ...)
{
    // A section cannot begin while inSection is set. The flag is raised only for the heading and
    // is 0 again on return.
    InternalCheck(counter != nullptr && !inSection, CHECK_SECTION_NESTING);
    UTString title;
    va_list args;
    va_start(args, format);
    title.vformat(format, args);
    va_end(args);
    UTString text;
    // The number is used before it is raised: a counter of 3 gives "3. ..." and is left at 4. The
    // finished text is later printed through "%s", so a '%' in a title is not read as a format.
    text.format("%d. %s", (*counter)++, title.c_str());
    // The contents line first (outside the section), then the heading.
    Print("%s\n\n", text.c_str());
    inSection = 1;
    PrintBoxedHeading(text.c_str());
    inSection = 0;
}

void CallGraphAnalyzer::PrintValueLine(int64_t value, const char *format, ...)
{
    UTString label;
    va_list args;
    va_start(args, format);
    label.vformat(format, args);
    va_end(args);
    // A label over 64 characters gets its own line, and the value follows under an empty label,
    // which keeps the values in one column.
    if (label.length() > 64) {
        Print("%s\n", label.c_str());
        label = "";
    }
    // Negative values read as "unknown" only under CGA_OPT_NO_ASSUMPTIONS; otherwise the number
    // itself is printed.
    if (value < 0 && Option(CGA_OPT_NO_ASSUMPTIONS))
        Print("%-64s       unknown\n", label.c_str());
    else
        Print("%-64s       %I64d\n", label.c_str(), value);
}

void CallGraphAnalyzer::PrintTextBlock(const char *title, const char *text)
{
    if (title)
        Print("%s:\n\n", title);
    InternalCheck(text != nullptr, CHECK_TEXT_BLOCK);
    UTString wrapped = UTString(text).wrap(79, "", "   ", nullptr);
    StringList lines;
    if (Option(CGA_OPT_NO_TOOLS_39253_FIX))
        lines.split("\n", wrapped.c_str());
    else
        SplitKeepingScopes("\n", wrapped.c_str(), &lines);
    // The separator goes in front of each line but the first, so lines A, B and C print as "A \",
    // "B \" and "C", with no backslash after the last.
    for (StringListNode *l = lines.head(); l; l = l->next)
        Print(l == lines.head() ? "%s" : " \\\n%s", l->value.c_str());
    Print("\n\n");
}

void CallGraphAnalyzer::PrintStartTime()
{
    // With QVX_REBUILD set the time stays 0, the start of the epoch, so repeated runs in one time
    // zone print the same text.
    time_t t = 0;
    if (!getenv("QVX_REBUILD"))
        t = static_cast<time_t>(gen_time_hook(nullptr));
    // asctime's text ends in "\n" itself.
    Print("%s\n", asctime(localtime(&t)));
}

void CallGraphAnalyzer::PrintSectionWarning()
{
    // Prints at most one message, the gravest first, unlike the executive summary, which prints
    // each one that applies.
    if (missingInfo)
        Print("ERROR: Stack usage values listed in this section may be incorrect due to\n"
              "       missing information.  See the \"Missing Information\" report section.\n\n");
    else if (unboundedClusters)
        Print("ERROR: Stack usage values listed in this section may be incorrect due to\n"
              "       unbounded recursion.  See the \"Unbounded Recursive Clusters\" report\n"
              "       section.\n\n");
    else if (problems)
        Print("WARNING: Stack usage values listed in this section may be incorrect due to\n"
              "         miscellaneous problems that were detected by dremix.\n"
              "         See the \"Miscellaneous Problems\" report section.\n\n");
}

void CallGraphAnalyzer::PrintExecutiveSummary(bool withEntries)
{
    PrintBoxedHeading("Executive Summary");
    Print("Output started at ");
    PrintStartTime();
    if (missingInfo)
        Print("ERROR: dremix is missing information it needs to accurately compute the stack\n"
              "usage of the program.  See \"Missing Information\" below.\n\n");
    if (unknownPointerCallers)
        Print("WARNING: \"Unknown\" function pointer detected.  Calls through unknown function\n"
              "pointers do not prevent dremix from computing an upper bound on stack usage,\n"
              "but they can cause it to be extremely conservative.  They can also lead to\n"
              "spurious or overly complex recursive clusters.  It is strongly recommended\n"
              "that this be addressed before looking at recursive clusters or entry points\n"
              "whose stack limits have been exceeded.  See \"Unknown Function Pointers\" below.\n\n");
    if (unboundedClusters)
        Print("ERROR: dremix detected unbounded recursion, which prevents it from computing\n"
              "the stack usage of the program.  See \"Unbounded Recursive Clusters\" below.\n\n");
    if (problems)
        Print("WARNING: dremix detected miscellaneous problems that could cause its results\n"
              "to be incorrect or conservative.  See \"Miscellaneous Problems\" below.\n\n");
    // Missing information or unbounded recursion makes the totals meaningless, so the entry points
    // and the notes after them are left out.
    if (missingInfo || unboundedClusters)
        return;
    if (withEntries) {
        Print("Total stack usage for each entry point (in bytes):\n\n");
        for (auto *e = entryPoints.first(); e != entryPoints.end(); e = e->next) {
            STX_CallNode *node = e->key;
            const EntryPointInfo *info = Info(node)->entryPoint;
            UTString name = NodeName(node, true);
            Print("Entry point: %s\n", name.c_str());
            if (info->totalStack == -1) {
                // An unknown total is expected only when assumptions are turned off.
                InternalCheck(Option(CGA_OPT_NO_ASSUMPTIONS), CHECK_SUMMARY_UNKNOWN);
                Print("Stack usage: unknown\n");
            } else {
                Print("Stack usage: %I64d\n", info->totalStack);
            }
            // The limit is compared only if one was given. Using it up exactly is allowed: with a
            // limit of 4096, a total of 4096 passes and 4100 is reported.
            if (!info->hasStackLimit) {
                Print("Stack limit: unspecified\n");
            } else {
                Print("Stack limit: %I64d\n", static_cast<int64_t>(info->stackLimit));
                // An unknown total (-1) compares as the largest value: it is
                // not shown to fit.
                if (info->stackLimit < static_cast<uint64_t>(info->totalStack))
                    Print("ERROR: STACK LIMIT EXCEEDED\n");
            }
            Print("\nSee \"Stack Usage For Entry Point: %s\" below for more information.\n\n", name.c_str());
        }
    }
    // After the return above unboundedClusters is zero, so this holds as soon as there is one
    // cluster.
    if (unboundedClusters < clusterCount)
        Print("WARNING: Recursion detected.  This can cause dremix's results to be overly\n"
              "conservative.  See \"Bounded Recursive Clusters\" below.\n\n");
    if (userInfo)
        Print("The results contained in this report are based on information that was\n"
              "supplied by the user.  See \"User Supplied Information\" below.\n\n");
}

void CallGraphAnalyzer::PrintCodedLine(const char *name, const char *codes, int32_t codeWidth, int32_t indent)
{
    std::string text(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
    text += name ? name : "";
    // Name field, " - " and codes add up to 79 columns: a codeWidth of 10 leaves 66 for the name,
    // indent included. A longer name gets its own line, and the codes follow under a blank field.
    const int32_t w = 76 - codeWidth;
    if (static_cast<int32_t>(text.size()) > w) {
        Print("%s\n", text.c_str());
        text.clear();
    }
    Print("%-*s - %s\n", w, text.c_str(), codes);
}

// ---- the report file ----

CgaReportFile *&CgaReportFile::Current()
{
    // Holds the innermost active report file, or null when there is none.
    static CgaReportFile *current = nullptr;
    return current;
}

// Report files nest: each remembers the one it displaces, and the destructor puts that one back,
// so they must be destroyed in reverse order of construction. The stream is not closed here, and
// gathered sections are written only by the end message, which therefore has to come first.
CgaReportFile::CgaReportFile(FILE *stream) : stream(stream), sections(), previous(Current())
{
    Current() = this;
}

CgaReportFile::~CgaReportFile()
{
    Current() = previous;
}

void CgaReportFile::Handler(uint32_t flags, const char *format, va_list args)
{
    CgaReportFile *self = Current();
    if (!self || (flags & (CGA_MSG_ERROR | CGA_MSG_WARNING | CGA_MSG_FATAL)) || !(flags & (CGA_MSG_REPORT | CGA_MSG_END))) {
        // Messages (and text outside a report) go where the default
        // handler sends them.
        DefaultAnalyzerMessageHandler(flags, format, args);
        return;
    }
    // The end message carries no text of its own; its format is ignored. Clearing the sections
    // keeps a second end message from writing them twice.
    if (flags & CGA_MSG_END) {
        fputs(self->sections.c_str(), self->stream);
        self->sections.clear();
        fflush(self->stream);
        return;
    }
    if (!format)
        return;
    char small[1024];
    va_list copy;
    // Formatting uses up a va_list, so each pass works on a copy and args stays usable for the
    // second.
    va_copy(copy, args);
    const int n = gen_vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text = small;
    } else if (n >= 0) {
        // For output of 1024 characters or more the first pass yields just the length. With 1500,
        // the string grows to 1501 to hold the terminator and is then cut back to 1500. A negative
        // length leaves the text empty.
        text.resize(static_cast<size_t>(n) + 1);
        va_copy(copy, args);
        gen_vsnprintf(&text[0], text.size(), format, copy);
        va_end(copy);
        text.resize(static_cast<size_t>(n));
    }
    if (flags & CGA_MSG_IN_SECTION)
        self->sections += text;
    else
        fputs(text.c_str(), self->stream);
}
