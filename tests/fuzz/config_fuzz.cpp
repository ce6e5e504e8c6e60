// Fuzz target: the configuration reader, its preprocessor and the attribute
// grammar on top of them (continued lines, comments, '%' directives with
// their expressions, ${NAME} expansion, blocks, lists), then the tree
// written back. Includes are read relative to an empty scratch folder.
// Seeds: attribute files written by the attribute file writer; two of them
// wrapped in preprocessor directives (the writer writes none).
#include "fuzz_target.h"

#include <unistd.h>

#include <cstdio>

#include "utility/ut_attribute_file.h"

namespace {

std::string Written(AttributeFile &file, bool flat)
{
    file.setFlatFormat(flat);
    const std::string path = fuzz::ScratchDir() + "/seed.cfg";
    file.write(path.c_str());
    return fuzz::ReadAll(path);
}

}  // namespace

std::vector<std::string> FuzzSeeds()
{
    AttributeFile zone("Service Router", nullptr, false);
    zone.addInt("Port", 4000);
    zone.addInt("Pid", 1234);
    AttributeFile tree("t", nullptr, false);
    tree.setString("s", "a\tb");
    tree.setStringList("l", "first");
    tree.addInt64("big", int64_t(1) << 33);
    AttributeNode *x = tree.addChild("x");
    x->setInt("y", -5);
    x->addChild("two words")->setString("z", "$");
    return {
        Written(zone, false),
        Written(tree, false),
        Written(tree, true),
        "%define N 0x10\n%if definedtoval(N, 16) && istrue(N) && !notempty(U)\n" + Written(zone, false) +
            "%elif 1\n%error no\n%else\n%endif\n",
        "%define NAME \"v\"\n%eval E 3*5 # comment\n%ifdef E\nk = \\\n  \"${NAME}${E}\"\n%endif\n" +
            Written(tree, false),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    static FILE *sink = std::fopen("/dev/null", "w");
    static bool in_scratch = chdir(fuzz::ScratchDir().c_str()) == 0;
    (void)in_scratch;
    const std::string &path = fuzz::InputFile(data, size, ".cfg");
    AttributeFile file("fuzz", nullptr, false);
    file.setIntegerLists(size % 2);
    file.setSizeSuffixes(size % 3 == 0);
    if (file.read(path.c_str()))
        file.writeStream(sink);
    return 0;
}
