// Text payloads: the exact text the writers produce, the reader over texts
// the test writes itself, and hostile texts.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/genalloc.h"
#include "base/message_capture.h"
#include "spec_fixture.h"
#include "stp/stp_amsg.h"

namespace {

// The text runs up to writePos, so the NUL kept behind it is left out. The result is a copy and
// outlives the packet.
std::string payload_text(STPPacket *p)
{
    return std::string(AMsgPayload(p), reinterpret_cast<char *>(p->writePos));
}

// A word from the reader is a pointer into the payload with a length, as no NUL ends it there. n
// must not be negative: the cast would make it a huge size.
std::string word_of(const char *w, int32_t n)
{
    return std::string(w, static_cast<size_t>(n));
}

// Reads and frees a string (null reads as "<null>").
std::string take(char *s)
{
    // The text is copied before the free. A string whose content is "<null>" would look the same
    // as a null pointer here.
    std::string out = s ? s : "<null>";
    gen_free_hook(s);
    return out;
}

// ---- Writers ------------------------------------------------------------------------

TEST(AMsgWriteTest, ItemsAreWrittenExactly)
{
    STPPacket *p = AMsgNewText("Lead");
    AMsgPutU32(p, "a", 0);
    AMsgPutU32(p, "b", 0xDEADBEEF);
    // A 64-bit value is written as its high word without padding and its low word in eight digits,
    // so 5 becomes 0x0 followed by 00000005, nine digits in all.
    AMsgPutU64(p, "c", 5);
    AMsgPutU64(p, "d", 0x123456789ABCDEF0ull);
    // The input holds a backslash followed by the letter n, and then a real newline. The first
    // must come out as two backslashes and n, the second as one backslash and n, or the reader
    // could not tell them apart.
    AMsgPutString(p, "e", "q\"b\\n\nz");
    // A null string is written as null without quotes, which keeps it apart from the quoted string
    // "null".
    AMsgPutString(p, "f", nullptr);
    AMsgPutWord(p, "g", "word");
    AMsgPutWord(p, "h", "");
    // The raw form adds the quotes but escapes nothing, so the caller's backslash and quote arrive
    // as they are; escaping them again would double the backslash.
    AMsgPutRawQuoted(p, "i", "raw\\\"");
    AMsgPutArrayBegin(p, "tags", 3);
    for (const char *w : {"a", "b", "c"})
        AMsgPutWordValue(p, w);
    AMsgPutArrayEnd(p);
    // A count of -1 leaves the parenthesised count out altogether, while a count of 0, as in the
    // unnamed array below, is still written as (0x0 ).
    AMsgPutArrayBegin(p, "n", -1);
    AMsgPutHexValue(p, 1);
    AMsgPutHexValue64(p, 2);
    AMsgPutQuotedValue(p, "v");
    AMsgPutRawQuotedValue(p, "w");
    AMsgPutArrayEnd(p);
    AMsgPutStructBegin(p, "s");
    AMsgPutAnonStructBegin(p);
    AMsgPutStructEnd(p);
    AMsgPutStructEnd(p);
    AMsgPutAnonArrayBegin(p, 0);
    AMsgPutArrayEnd(p);
    AMsgPutRaw(p, "raw");
    // Neither raw call adds a space behind its text, and the length 2 cuts the z off, so the two
    // together end the payload with rawxy.
    AMsgPutRawBytes(p, "xyz", 2);
    EXPECT_EQ(payload_text(p),
              "Lead a:0x0 b:0xdeadbeef c:0x000000005 d:0x123456789abcdef0 "
              "e:\"q\\\"b\\\\n\\nz\" f:null g:word h: i:\"raw\\\"\" "
              "tags:(0x3 )[ a b c  ] n:[ 0x1 0x000000002 \"v\" \"w\"  ] "
              "s:{ {  }  } (0x0 )[  ] rawxy");
    // Kept NUL-terminated behind the data.
    EXPECT_EQ(*p->writePos, 0);
    EXPECT_EQ(p->headerLength(), 44);
    delete p;
}

TEST(AMsgWriteTest, NoSizeByteUnderTheWideLayout)
{
    // The packet is built by its constructor, not by AMsgNewText, so that it carries
    // STP_FLAG_LAYOUT64. The payload must then be the two bytes alone, with nothing put before
    // them.
    STPPacket p(1, 2, STP_CLASS_TEXT, 0, 0, STP_FLAG_LAYOUT64 | 1, 0, 1);
    AMsgPutRawBytes(&p, "ab", 2);
    EXPECT_EQ(std::string(AMsgPayload(&p), reinterpret_cast<char *>(p.writePos)), "ab");
}

// ---- Reading --------------------------------------------------------------------------

TEST(AMsgReadTest, WrittenItemsReadBack)
{
    STPPacket *out = AMsgNewText(nullptr);
    AMsgPutU32(out, "u", 0xFEEDF00D);
    AMsgPutU64(out, "w", 0xFFFFFFFF00000001ull);
    // The quotes, braces, brackets and colon inside this string must be taken as data. If the
    // search for a later item took them for structure, the items behind it would be missed.
    AMsgPutString(out, "s", "a \"quoted\" line\nwith \\ and } ] :");
    // Null and the empty string have to stay different through writing and reading: the first
    // comes back as a null pointer, the second as a string of length 0.
    AMsgPutString(out, "nil", nullptr);
    AMsgPutString(out, "empty", "");
    AMsgPutWord(out, "word", "hello");
    AMsgPutRawQuoted(out, "fmt", "pid:%u4% | r:%u4% ");
    std::unique_ptr<STPPacket> in = reread(out);
    // The written packet is gone before the first read, so the reads below can rest only on what
    // reread returned.
    delete out;
    STPPacket *p = in.get();
    EXPECT_EQ(AMsgGetU32(p, "u"), 0xFEEDF00Du);
    EXPECT_EQ(AMsgGetU64(p, "w"), 0xFFFFFFFF00000001ull);
    EXPECT_EQ(take(AMsgGetString(p, "s")), "a \"quoted\" line\nwith \\ and } ] :");
    EXPECT_EQ(take(AMsgGetString(p, "nil")), "<null>");
    EXPECT_EQ(take(AMsgGetString(p, "empty")), "");
    int32_t n = -1;
    const char *w = AMsgGetWord(p, "word", &n);
    EXPECT_EQ(word_of(w, n), "hello");
    w = AMsgGetRawQuoted(p, "fmt", &n);
    EXPECT_EQ(word_of(w, n), "pid:%u4% | r:%u4% ");
}

TEST(AMsgReadTest, NumbersInEveryFormTheReaderTakes)
{
    // A minus sign wraps in 64 bits, so -0x10 gives 0xFFFFFFFFFFFFFFF0. Reading stops at the first
    // character that is no digit (12abc gives 12), and a text without digits, such as 0x or zz,
    // gives 0.
    struct Case {
        const char *text;
        uint64_t value;
    } cases[] = {
        {"0xABCdef", 0xABCDEF}, {"0XFF", 0xFF},    {"1234", 1234},        {"-1", 0xFFFFFFFFFFFFFFFFull},
        {"+7", 7},              {"  12 ", 12},     {"0x", 0},             {"12abc", 12},
        {"zz", 0},              {"-0x10", 0xFFFFFFFFFFFFFFF0ull},
    };
    for (const Case &c : cases) {
        std::unique_ptr<STPPacket> p = received_text(std::string("v:") + c.text + " ", STP_CLASS_TEXT);
        EXPECT_EQ(AMsgGetU64(p.get(), "v"), c.value) << c.text;
        // A new packet lets the 32-bit read start from the same state as the 64-bit one. It must
        // give the low half of the value: 0xFFFFFFF0 for -0x10.
        p = received_text(std::string("v:") + c.text + " ", STP_CLASS_TEXT);
        EXPECT_EQ(AMsgGetU32(p.get(), "v"), static_cast<uint32_t>(c.value)) << c.text;
    }
}

TEST(AMsgReadTest, InOrderReadsMoveTextNextAndOutOfOrderReadsDoNot)
{
    std::unique_ptr<STPPacket> p = received_text("a:0x1 b:0x2 c:0x3 ", STP_CLASS_TEXT);
    char *start = p->textNext;
    EXPECT_EQ(AMsgGetU32(p.get(), "a"), 1u);
    // The item "a:0x1 " takes six characters with its space, so textNext now stands at b, where
    // the next in-order read finds its item at once.
    EXPECT_EQ(p->textNext, start + 6);
    EXPECT_EQ(AMsgGetU32(p.get(), "b"), 2u);
    EXPECT_EQ(p->textNext, start + 12);

    p = received_text("a:0x1 b:0x2 c:0x3 ", STP_CLASS_TEXT);
    start = p->textNext;
    EXPECT_EQ(AMsgGetU32(p.get(), "c"), 3u);
    // c is found by searching past a and b. Had textNext moved behind c, the position would have
    // passed items that were not read yet.
    EXPECT_EQ(p->textNext, start);
    EXPECT_EQ(AMsgGetU32(p.get(), "a"), 1u);
    EXPECT_EQ(AMsgGetU32(p.get(), "b"), 2u);
    EXPECT_EQ(AMsgGetU32(p.get(), "zz"), 0u);
    EXPECT_EQ(AMsgGetU32(p.get(), "c"), 3u) << "an absent item leaves the others findable";
}

TEST(AMsgReadTest, ArraysWithAndWithoutCounts)
{
    std::unique_ptr<STPPacket> p =
        received_text("tags:(0x3 )[ a b c  ] nums:(5)[ 1 2 3 4 0x5 ] none:[  ] bare:[ x y ] "
                      "octal:(010)[ ] after:0x9 ",
                      STP_CLASS_TEXT);
    // A Begin call stores the enclosing scope's state in saved, and the matching End call needs it
    // back to return there. One variable is enough here because these arrays are not nested.
    char *saved = nullptr;
    EXPECT_EQ(AMsgGetArrayBegin(p.get(), &saved, "tags"), 3u);
    std::string words;
    // AMsgNextValue only tells whether a value is left before the closing bracket; AMsgParseWord
    // is what takes it, so the loop would not advance without that call.
    while (AMsgNextValue(p.get())) {
        int32_t n;
        const char *w = AMsgParseWord(p.get(), &n);
        words += word_of(w, n) + ",";
    }
    AMsgGetArrayEnd(p.get(), &saved);
    EXPECT_EQ(words, "a,b,c,");

    // This count has no 0x and no space before its parenthesis, and the values mix decimal and
    // hex: 1 + 2 + 3 + 4 + 5 = 15.
    EXPECT_EQ(AMsgGetArrayBegin(p.get(), &saved, "nums"), 5u);
    uint32_t sum = 0;
    for (int i = 0; i < 5; ++i)
        sum += AMsgParseU32(p.get());
    AMsgGetArrayEnd(p.get(), &saved);
    EXPECT_EQ(sum, 15u);

    // An array without a count is reported only if it holds something: "none" is empty and passes
    // silently, while "bare" has two values, gives the message and returns 0. A return of 0
    // therefore does not prove the array empty.
    MessageCapture capture;
    EXPECT_EQ(AMsgGetArrayBegin(p.get(), &saved, "none"), 0u);
    AMsgGetArrayEnd(p.get(), &saved);
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(AMsgGetArrayBegin(p.get(), &saved, "bare"), 0u);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"unspecified stp ascii array size\n"});
    int32_t n;
    const char *first = AMsgParseWord(p.get(), &n);
    EXPECT_EQ(word_of(first, n), "x") << "entered all the same";
    AMsgGetArrayEnd(p.get(), &saved);
    // A leading zero makes the count octal, so 010 is 8. The array has no values at all, which
    // shows that the number returned is the one written, not one counted from the elements.
    EXPECT_EQ(AMsgGetArrayBegin(p.get(), &saved, "octal"), 8u);
    AMsgGetArrayEnd(p.get(), &saved);
    EXPECT_EQ(AMsgGetU32(p.get(), "after"), 9u);
}

TEST(AMsgReadTest, NamesAreLookedForOnlyInsideTheCurrentElement)
{
    std::unique_ptr<STPPacket> p = received_text(
        "list:(0x2 )[ { id:0x1 name:first  } { id:0x2 name:second extra:0x5  }  ] tail:0x7 ",
        STP_CLASS_TEXT);
    char *saved;
    ASSERT_EQ(AMsgGetArrayBegin(p.get(), &saved, "list"), 2u);
    std::vector<std::string> seen;
    while (AMsgNextValue(p.get())) {
        // The inner scope needs a saved pointer of its own. Using the outer one would overwrite
        // what AMsgGetArrayEnd needs after the loop.
        char *inner;
        EXPECT_TRUE(AMsgGetAnonStructBegin(p.get(), &inner));
        // Asked in the first element, which has no "extra", this must give 0 and not the 5 of the
        // second element.
        EXPECT_EQ(AMsgGetU32(p.get(), "extra"), seen.empty() ? 0u : 5u)
            << "the first element's search stops at its closing brace";
        int32_t n;
        // name is read before id although it stands behind it in the text, so the order of reads
        // inside an element is free.
        const char *w = AMsgGetWord(p.get(), "name", &n);
        seen.push_back(word_of(w, n) + "/" + std::to_string(AMsgGetU32(p.get(), "id")));
        AMsgGetStructEnd(p.get(), &inner);
    }
    AMsgGetArrayEnd(p.get(), &saved);
    EXPECT_EQ(seen, (std::vector<std::string>{"first/1", "second/2"}));
    EXPECT_EQ(AMsgGetU32(p.get(), "tail"), 7u);
}

TEST(AMsgReadTest, LeavingEarlySkipsTheRestOfTheScope)
{
    std::unique_ptr<STPPacket> p = received_text(
        "s:{ a:0x1 q:\"} ]\" n:{ x:[ 1 2 ] } b:0x2  } arr:[ 1 \"]\" { z:0x1 } [ 2 ] 3 ] t:0x3 ",
        STP_CLASS_TEXT);
    char *saved;
    EXPECT_TRUE(AMsgGetStructBegin(p.get(), &saved, "s"));
    EXPECT_EQ(AMsgGetU32(p.get(), "a"), 1u);
    // Only a has been read. To find the end of s, the skip must pass the quoted "} ]", the nested
    // n with its array, and b; stopping at the quoted brace would leave the reader inside the
    // string.
    AMsgGetStructEnd(p.get(), &saved);
    // arr has no count, so entering it gives a message, which is caught here to keep it out of the
    // test's output.
    MessageCapture quiet;
    AMsgGetArrayBegin(p.get(), &saved, "arr");
    EXPECT_EQ(AMsgParseU32(p.get()), 1u);
    AMsgGetArrayEnd(p.get(), &saved);
    EXPECT_EQ(AMsgGetU32(p.get(), "t"), 3u);
}

TEST(AMsgReadTest, AbsentAndMisshapenItems)
{
    std::unique_ptr<STPPacket> p =
        received_text("w:word s:unquoted n:null r:noquote arr:0x5 st:0x6 ", STP_CLASS_TEXT);
    // The 9 is there to be overwritten: for an absent item the reader must set the length to 0 and
    // return an empty string, not null.
    int32_t n = 9;
    EXPECT_STREQ(AMsgGetWord(p.get(), "missing", &n), "");
    EXPECT_EQ(n, 0);
    // A value without quotes is no string, so the result is null, the same as for the written null
    // below. A caller cannot tell the two cases apart by the result.
    EXPECT_EQ(take(AMsgGetString(p.get(), "s")), "<null>");
    EXPECT_EQ(take(AMsgGetString(p.get(), "n")), "<null>");
    EXPECT_STREQ(AMsgGetRawQuoted(p.get(), "r", &n), "");
    EXPECT_EQ(n, 0);
    char *saved;
    EXPECT_EQ(AMsgGetArrayBegin(p.get(), &saved, "arr"), 0u);
    EXPECT_EQ(AMsgNextValue(p.get()), nullptr) << "a value that is no array reads as empty";
    AMsgGetArrayEnd(p.get(), &saved);
    // The scope is entered even though the call returns false: w cannot be found until
    // AMsgGetStructEnd has run. The End call is therefore due after a failed Begin too.
    EXPECT_FALSE(AMsgGetStructBegin(p.get(), &saved, "st"));
    EXPECT_EQ(AMsgGetU32(p.get(), "w"), 0u) << "nothing is found inside";
    AMsgGetStructEnd(p.get(), &saved);
    const char *w = AMsgGetWord(p.get(), "w", &n);
    EXPECT_EQ(word_of(w, n), "word");
}

TEST(AMsgReadTest, PeekNamedItemsAndCursor)
{
    std::unique_ptr<STPPacket> p = received_text("Lead x:0x1 { y:0x2 } z:\"s\" ", STP_CLASS_COMMAND);
    int32_t n;
    const char *w = AMsgPeekWord(p.get(), &n);
    EXPECT_EQ(word_of(w, n), "Lead");
    EXPECT_EQ(AMsgCursor(p.get()), AMsgPayload(p.get())) << "the cursor stays";
    char *name = nullptr;
    std::vector<std::string> names;
    // AMsgNextNamed moves the cursor to the value it returns and sets name to the start of the
    // item's name. The lead word and the unnamed struct are passed whole, so y inside it does not
    // show up.
    while (char *value = AMsgNextNamed(p.get(), &name)) {
        // The name is not cut off by a NUL; it runs on into the payload, so its end is found at
        // the colon.
        names.push_back(std::string(name, static_cast<size_t>(strchr(name, ':') - name)));
        EXPECT_EQ(AMsgCursor(p.get()), value);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x", "z"})) << "unnamed values are passed";

    std::unique_ptr<STPPacket> q = received_text("{ a:0x4 } ", STP_CLASS_TEXT);
    EXPECT_TRUE(AMsgEnterStruct(q.get()));
    EXPECT_EQ(AMsgGetU32(q.get(), "a"), 4u);
    // The cursor is already inside the only struct, so there is no further one to enter. Unlike
    // the Begin calls, this one saves no scope to return to.
    EXPECT_FALSE(AMsgEnterStruct(q.get()));
}

TEST(AMsgReadTest, OpenTextAndTheSkipHelpers)
{
    STPPacket *p = AMsgOpenText("k:v  rest");
    EXPECT_EQ(p->headerLength(), 0);
    EXPECT_EQ(*p->writePos, 0) << "NUL kept behind the data";
    // In "k:v  rest", skipping the name passes "k:" and stops at v; skipping the value then passes
    // v and both spaces and stops at r, which is why skipping spaces there moves nothing.
    char *at = AMsgSkipName(p, AMsgPayload(p));
    EXPECT_EQ(*at, 'v');
    at = AMsgSkipValue(p, at);
    EXPECT_EQ(*at, 'r');
    EXPECT_EQ(AMsgSkipSpaces(p, at), at);
    EXPECT_EQ(AMsgSkipName(p, at), reinterpret_cast<char *>(p->writePos)) << "no colon: the end";
    delete p;
}

// ---- Hostile texts ---------------------------------------------------------------------------

TEST(AMsgHostileTest, ATextWithoutItsZeroWordIsReadUpToItsEnd)
{
    // The data ends in the middle of a word, a number, a quote and a scope.
    for (const char *text : {"a:0x123", "a:\"open", "a:{ b:0x1", "a:(0x2 )[ x", "a:wordy", "a:(12"}) {
        // The last argument leaves out the zero word behind the text, so that not a single spare
        // byte follows the payload.
        std::unique_ptr<STPPacket> p = received_text(text, STP_CLASS_TEXT, false);
        ASSERT_EQ(p->capacityEnd, p->writePos) << "the payload is all there is";
        char *saved;
        // Most results are dropped from here on: what a cut-off text yields does not matter, only
        // that the reads and skips come to a stop at its end.
        AMsgGetU64(p.get(), "a");
        take(AMsgGetString(p.get(), "a"));
        int32_t n;
        const char *w = AMsgGetWord(p.get(), "a", &n);
        EXPECT_LE(w + n, reinterpret_cast<const char *>(p->writePos)) << text;
        AMsgGetRawQuoted(p.get(), "a", &n);
        AMsgGetStructBegin(p.get(), &saved, "a");
        AMsgGetU32(p.get(), "b");
        AMsgGetStructEnd(p.get(), &saved);
        MessageCapture quiet;
        AMsgGetArrayBegin(p.get(), &saved, "a");
        while (AMsgNextValue(p.get()))
            AMsgParseWord(p.get(), &n);
        AMsgGetArrayEnd(p.get(), &saved);
        // A missing closing brace, bracket or quote is no ground for refusal; validation accepts
        // these texts though they break off.
        EXPECT_TRUE(AMsgValidate(p.get()));
    }
    std::unique_ptr<STPPacket> p = received_text("a:0x123", STP_CLASS_TEXT, false);
    EXPECT_EQ(AMsgGetU32(p.get(), "a"), 0x123u);
}

TEST(AMsgHostileTest, ACountTheTextCannotHoldIsRefused)
{
    // The second count does not fit in 32 bits; its low 32 bits alone would be 999. The third is
    // small, but 100 is still more than a text of 15 characters can hold.
    for (const char *text : {"t:(0xffffffff )[ a ] ", "t:(4294967296999 )[ ] ", "t:(100)[ a b ] "}) {
        std::unique_ptr<STPPacket> p = received_text(text, STP_CLASS_TEXT);
        EXPECT_FALSE(AMsgValidate(p.get())) << text;
        char *saved;
        // The reader refuses the count by itself, whether or not the caller validated the packet
        // first, and the array then reads as empty.
        EXPECT_EQ(AMsgGetArrayBegin(p.get(), &saved, "t"), 0u) << text;
        EXPECT_EQ(AMsgNextValue(p.get()), nullptr);
        AMsgGetArrayEnd(p.get(), &saved);
    }
    // Parentheses inside strings and counts that fit are not lies.
    std::unique_ptr<STPPacket> ok =
        received_text("s:\"(0xffffffff )[\" t:(0x2 )[ a b ] f:\"%dar%(n, %u4%)\" ", STP_CLASS_TEXT);
    EXPECT_TRUE(AMsgValidate(ok.get()));
}

TEST(AMsgHostileTest, DeepNestingCostsNoStack)
{
    std::string text = "a:";
    // A reader that called itself for each brace would need 300000 nested calls here. Finding c
    // means skipping the whole nest, and validation has to walk it as well.
    text.append(300000, '{');
    text += " b:0x1 ";
    text.append(300000, '}');
    text += " c:0x2 ";
    std::unique_ptr<STPPacket> p = received_text(text, STP_CLASS_TEXT);
    EXPECT_EQ(AMsgGetU32(p.get(), "c"), 2u);
    EXPECT_TRUE(AMsgValidate(p.get()));
}

// Builds a well-formed text of one to eight random items with the writers, as the starting point
// for mutate_text. All choices are drawn from r, so the same generator state gives the same text.
std::string seed_text(std::mt19937 &r)
{
    STPPacket *p = AMsgNewText((r() % 3) ? nullptr : "Cmd");
    int items = 1 + static_cast<int>(r() % 8);
    // Counts the named structs still open. Items written meanwhile land inside them, case 7 closes
    // one if there is any, and the loop at the end closes the rest so the text is balanced.
    int open = 0;
    for (int i = 0; i < items; ++i) {
        static const char *const names[] = {"a", "b", "tags", "msgs", ""};
        const char *name = names[r() % 5];
        switch (r() % 9) {
        case 0: AMsgPutU32(p, name, r()); break;
        case 1: AMsgPutU64(p, name, (static_cast<uint64_t>(r()) << 32) | r()); break;
        case 2: AMsgPutString(p, name, (r() % 4) ? "x \"y\" \\ \n" : nullptr); break;
        case 3: AMsgPutWord(p, name, "w"); break;
        case 4: AMsgPutRawQuoted(p, name, "%u4%"); break;
        case 5:
            // The count is either 2, which matches the two values written below, or left out, so
            // both forms of array reach the readers.
            AMsgPutArrayBegin(p, name, (r() % 2) ? 2 : -1);
            AMsgPutWordValue(p, "e1");
            AMsgPutHexValue(p, 3);
            AMsgPutArrayEnd(p);
            break;
        case 6:
            AMsgPutStructBegin(p, name);
            ++open;
            break;
        case 7:
            if (open) {
                AMsgPutStructEnd(p);
                --open;
            }
            break;
        default:
            AMsgPutArrayBegin(p, name, 1);
            AMsgPutAnonStructBegin(p);
            AMsgPutU32(p, "id", 1);
            AMsgPutWord(p, "name", "n");
            AMsgPutStructEnd(p);
            AMsgPutArrayEnd(p);
            break;
        }
    }
    while (open--)
        AMsgPutStructEnd(p);
    std::string out = payload_text(p);
    delete p;
    return out;
}

// Makes one to four random edits: overwrite a byte, insert a piece, erase up to eight bytes, or
// cut the text off. Later edits work on the result of earlier ones, so s may become empty on the
// way.
void mutate_text(std::string &s, std::mt19937 &r)
{
    // The pieces are mostly the characters the format gives a meaning, plus counts too large for
    // the text. The NUL is built with a length because the literal "\0" would make an empty
    // string.
    static const std::string pieces[] = {"{", "}", "[", "]", "\"", "\\", ":", " ", "(", ")", "(0xffff )[",
                                         "(99999999999)", "0x", "-", std::string(1, '\0'), "null"};
    int edits = 1 + static_cast<int>(r() % 4);
    for (int e = 0; e < edits; ++e) {
        // An empty text is handled apart because a remainder by 0 is undefined. Position 0 still
        // suits the insertion and the cut.
        size_t at = s.empty() ? 0 : r() % s.size();
        switch (r() % 4) {
        case 0:
            if (!s.empty())
                s[at] = static_cast<char>(r());
            break;
        case 1: s.insert(at, pieces[r() % (sizeof pieces / sizeof pieces[0])]); break;
        case 2:
            if (!s.empty())
                s.erase(at, 1 + r() % 8);
            break;
        // at is below the size unless the text is empty, so this only ever shortens it.
        default: s.resize(at); break;
        }
    }
}

// Everything a reader of control and text messages may ask, in random order.
void probe_text(STPPacket *p, std::mt19937 &r)
{
    // The limit is the end of the buffer, not of the text, as a packet may carry a zero word
    // behind its data.
    const char *end = reinterpret_cast<const char *>(p->capacityEnd);
    // Holds the saved pointer of each scope entered, with true if it is to be left as an array.
    // The last one entered is left first, since its pointer leads back to the scope before it.
    std::vector<std::pair<char *, bool>> scopes;
    for (int step = 0; step < 40; ++step) {
        static const char *const names[] = {"a", "b", "tags", "msgs", "", "id", "name"};
        const char *name = names[r() % 7];
        int32_t n = 0;
        const char *w = nullptr;
        switch (r() % 14) {
        case 0: AMsgGetU32(p, name); break;
        case 1: AMsgGetU64(p, name); break;
        case 2: take(AMsgGetString(p, name)); break;
        case 3: w = AMsgGetWord(p, name, &n); break;
        case 4: w = AMsgGetRawQuoted(p, name, &n); break;
        case 5: {
            char *saved = nullptr;
            uint32_t count = AMsgGetArrayBegin(p, &saved, name);
            // Whatever count the mutated text claims, the one returned may not exceed the bytes of
            // the buffer, so a caller can size a loop or a table by it.
            EXPECT_LE(static_cast<int64_t>(count), end - reinterpret_cast<char *>(p->start));
            scopes.push_back({saved, true});
            break;
        }
        case 6: {
            char *saved = nullptr;
            AMsgGetStructBegin(p, &saved, name);
            // Pushed whatever the Begin call returned, because a failed one also has to be matched
            // by an End.
            scopes.push_back({saved, false});
            break;
        }
        case 7:
            if (!scopes.empty()) {
                if (scopes.back().second)
                    AMsgGetArrayEnd(p, &scopes.back().first);
                else
                    AMsgGetStructEnd(p, &scopes.back().first);
                scopes.pop_back();
            }
            break;
        case 8: AMsgNextValue(p); break;
        case 9: {
            char *nm = nullptr;
            if (AMsgNextNamed(p, &nm)) {
                // Callers find the end of a name by its colon, so a name handed out without one
                // would send them past it.
                EXPECT_NE(strchr(nm, ':'), nullptr);
            }
            break;
        }
        case 10: w = AMsgParseWord(p, &n); break;
        case 11: take(AMsgParseString(p)); break;
        case 12: AMsgParseU64(p); break;
        default: {
            char *saved = nullptr;
            if (r() % 2)
                AMsgGetAnonStructBegin(p, &saved);
            else
                AMsgGetAnonArrayBegin(p, &saved);
            // The kind is drawn anew, not taken from the call made above, so an array may be left
            // as a struct and the other way round. The readers have to stay within the buffer then
            // too.
            scopes.push_back({saved, (r() % 2) != 0});
            break;
        }
        }
        // The empty word returned for an absent item need not lie in the payload, so its address
        // is compared with the end only when it has a length.
        if (w && n > 0) {
            EXPECT_LE(w + n, end);
        }
        EXPECT_LE(reinterpret_cast<const char *>(p->readPos), end);
        EXPECT_LE(p->textNext, end);
    }
}

TEST(AMsgHostileTest, MutatedTextsNeverBreakTheReaders)
{
    // The fixed seed makes each run go through the same texts, so a failure can be repeated.
    std::mt19937 r(7719);
    MessageCapture quiet;
    int refused = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::string text = seed_text(r);
        mutate_text(text, r);
        // About one text in four comes without the zero word, where the first byte behind the data
        // is already outside the buffer.
        std::unique_ptr<STPPacket> p = received_text(text, STP_CLASS_TEXT, (r() % 4) != 0);
        if (!AMsgValidate(p.get()))
            ++refused;
        // Texts that validation refused are probed as well, since the readers must not depend on
        // it having passed.
        probe_text(p.get(), r);
        int32_t n;
        AMsgPeekWord(p.get(), &n);
        // Drops the messages of this round, which would otherwise pile up over 20000 rounds.
        quiet.clear();
    }
    // Guards the test itself: if the edits hardly ever produced a text that validation refuses,
    // the rounds would show little.
    EXPECT_GT(refused, 100);
}

}  // namespace
