// Register-definition lookup (see tcs_regdefs.h).
#include "tcserv/tcs_regdefs.h"

#include <cstdio>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/gennumber.h"
#include "base/genpath.h"
#include "tcserv/records/tcs_entity.h"

namespace {

// Turns a numeric target id into the name of a register-definition file and puts that name on a
// CPU entity. The id's family code picks a row of kFamilies, that row's table turns the variant
// key into a name, and the two names make the file name under "registers2". On success
// TcsRegisterDefinitionFile also builds the list of preprocessor definitions, one AppendDefinition
// call at a time. SetRegisterDefinitionItems then stores both texts on the entity and releases
// them. The tables are constant, and an id without a match yields null and changes nothing.
struct RegDefVariant {
    int32_t key;
    const char *name;
};

// One processor family: the code found in bits 8-15 of the target id, the first part of the file
// name, and the table for the second part.
struct RegDefFamily {
    uint32_t code;
    const char *name;
    const RegDefVariant *variants;
    // Number of rows in variants, kept by hand. It has to change with the table: too small hides
    // the last rows, too large makes VariantName read past the end.
    int32_t count;
};

// The debugger's own names; a key may repeat, and the first entry wins.
// "fr" and "m32r" have no register-definition file.
const RegDefVariant k68kVariants[] = {
    {0, "68000"}, {1, "68302"}, {2, "68010"}, {3, "CPU32"}, {4, "68020"}, {5, "68030"},
    {6, "68040"}, {7, "68060"}, {8, "CF5202"}, {9, "CF5204"}, {10, "CF5300"}, {11, "CF5407"},
    {12, "CF5249"}, {13, "CFV2"}, {14, "CF5206e"}, {15, "CF5272"}, {16, "CFV3"}, {17, "CFV4"},
    {18, "CFV4e"}, {19, "CF5282"}, {20, "CFV5"}, {21, "CF5232"}, {22, "CF5233"}, {23, "CF5234"},
    {24, "CF5235"}, {25, "CF5270"}, {26, "CF5271"}, {27, "CF5274L"}, {28, "CF5274"},
    {29, "CF5275L"}, {30, "CF5275"}, {31, "CF5470"}, {32, "CF5471"}, {33, "CF5472"},
    {34, "CF5473"}, {35, "CF5474"}, {36, "CF5475"}, {37, "CF5480"}, {38, "CF5481"},
    {39, "CF5482"}, {40, "CF5483"}, {41, "CF5484"}, {42, "CF5485"}, {43, "CF5211"},
    {44, "CF5212"}, {45, "CF5213"}, {46, "CF5207"}, {47, "CF5208"}, {48, "CF5327"},
    {49, "CF5328"}, {50, "CF5329"}, {51, "CF5372L"}, {52, "CF5372"}, {53, "CF5373L"},
    {54, "CF5373"}, {55, "CF5221"}, {56, "CF5222"}, {57, "CF5223"}, {58, "CF5251"},
    {59, "CF5253"}, {60, "CF5445x"},
};
// Both names of a row's file are used as written, so key 4 in this family gives "x86-X8664.grd".
const RegDefVariant kX86Variants[] = {
    {0, "386"}, {1, "486"}, {2, "PENTIUM"}, {3, "PENTIUMPRO"}, {4, "X8664"},
};
// Keys begin at 1, so a target id of this family with key 0 finds no file.
const RegDefVariant kSparcVariants[] = {
    {1, "86930"}, {2, "86931"}, {3, "86932"}, {4, "86933"}, {5, "86934"}, {6, "86935"},
    {7, "86936"}, {8, "8693x"}, {9, "SPARC_DANLITE1"}, {10, "sun4c"}, {11, "sun4m"},
    {12, "sun4u"},
};
// Position and key differ here: the third row has key 1 again, and many rows share 40 or 41. Rows
// with the same key carry the same name, so it does not matter which of them is found. Some keys,
// such as 2, 35 to 37 and 42, have no row and therefore no file. The last row, key 82 or 0x52, is
// reached by target id 0x50a02.
const RegDefVariant kMipsVariants[] = {
    {0, "R3000"}, {1, "R4000"}, {1, "R4000"}, {3, "R3900"}, {4, "R4650"}, {5, "R4200"},
    {6, "R4300"}, {7, "R4100"}, {8, "R3750"}, {9, "R3900e"}, {10, "R5000"}, {11, "MIPX"},
    {12, "TRW"}, {13, "MMA"}, {14, "R4600"}, {15, "R4700"}, {16, "Cronus"}, {17, "R4400"},
    {18, "MIPS16"}, {19, "R4500"}, {20, "CW400x"}, {21, "CW401x"}, {22, "R1900"}, {23, "R5400"},
    {24, "MP3"}, {25, "R4320"}, {26, "R4121"}, {27, "LX4180"}, {28, "LX4180m"}, {29, "LX4189"},
    {30, "LX4189m"}, {31, "LX4280"}, {32, "LX4280m"}, {33, "LX5180"}, {34, "LX5280"},
    {40, "MIPS32"}, {40, "MIPS32"}, {40, "MIPS32"}, {38, "R4900"}, {39, "SR1GX"}, {40, "MIPS32"},
    {41, "MIPS64"}, {41, "MIPS64"}, {43, "LX8000"}, {44, "LX8000m"}, {45, "LX4180i"},
    {46, "LX4180mi"}, {47, "XXXX"}, {48, "Xcaliber"}, {38, "R4900"}, {50, "R3927"}, {51, "R3904"},
    {52, "R5500"}, {41, "MIPS64"}, {54, "LX4380"}, {55, "LX4380m"}, {41, "MIPS64"},
    {40, "MIPS32"}, {40, "MIPS32"}, {40, "MIPS32"}, {40, "MIPS32"}, {61, "LSI4021"},
    {62, "BCM1250"}, {63, "FASTMATH"}, {40, "MIPS32"}, {40, "MIPS32"}, {41, "MIPS64"},
    {41, "MIPS64"}, {41, "MIPS64"}, {69, "R1900a"}, {70, "R9721"}, {71, "E9000"}, {40, "MIPS32"},
    {40, "MIPS32"}, {40, "MIPS32"}, {40, "MIPS32"}, {40, "MIPS32"}, {40, "MIPS32"},
    {78, "CNMIPS"}, {79, "R7965"}, {40, "MIPS32"}, {40, "MIPS32"}, {82, "CNMIPS2"},
};
const RegDefVariant kV850Variants[] = {
    {0, "V810"}, {1, "V830"}, {2, "V850"}, {3, "V850E"}, {4, "V830R"}, {5, "V810U"}, {6, "V820"},
    {7, "V850F"}, {8, "V850E2"}, {9, "V850E2R"}, {10, "V850E2RV3"}, {11, "V850E2N"},
    {12, "V850E2A22"},
};
// Not in key order, as 159 stands between 132 and 133, and not complete: 126, 158 and 175 to 203
// are missing. Keys above 15 need the high variant bits of the target id; key 210 is 0xd2, so
// target id 0xd1002 gives "ppc-PPC560xD.grd".
const RegDefVariant kPpcVariants[] = {
    {0, "POWER"}, {1, "PPC601"}, {2, "RMCU500"}, {3, "PPC403"}, {4, "PPC603"}, {5, "PPC604"},
    {6, "PPC602"}, {7, "PPC821"}, {8, "PPC860"}, {9, "PPC740"}, {10, "PPC750"}, {11, "PPC603e"},
    {12, "PPC604e"}, {13, "PPC8260"}, {14, "PPC8240"}, {15, "PPC405"}, {16, "PPC555"},
    {17, "PPC755"}, {18, "PPC7400"}, {19, "PPCec603e"}, {20, "PPC440"}, {21, "PPC850"},
    {22, "PPC855T"}, {23, "PPC505"}, {24, "PPC509"}, {25, "PPC401"}, {26, "PPC823"},
    {27, "PPC7410"}, {28, "PPC7450"}, {29, "PPC8245"}, {30, "PPC823e"}, {31, "PPC857T"},
    {32, "PPC862"}, {33, "PPC745"}, {34, "PPC7440"}, {35, "PPC8255"}, {36, "PPC8264"},
    {37, "PPC8265"}, {38, "PPC8266"}, {39, "PPC8540"}, {40, "PPC7441"}, {41, "PPC7445"},
    {42, "PPC7451"}, {43, "PPC7455"}, {44, "PPC8560"}, {45, "PPC556"}, {46, "PPC561"},
    {47, "PPC562"}, {48, "PPC563"}, {49, "PPC564"}, {50, "PPC565"}, {51, "PPC566"},
    {52, "PPC8241"}, {53, "PPC8250"}, {54, "PPC857DSL"}, {55, "MGT560"}, {56, "PPC852T"},
    {57, "PPC859T"}, {58, "PPC859DSL"}, {59, "PPC866P"}, {60, "PPC866T"}, {61, "PPC8270"},
    {62, "PPC8275"}, {63, "PPC8280"}, {64, "PPC7447"}, {65, "PPC7457"}, {66, "PPC5554"},
    {67, "PPC533"}, {68, "PPC534"}, {69, "PPC535"}, {70, "PPC536"}, {71, "PPC440GX"},
    {72, "PPC5200"}, {73, "PPC440EP"}, {74, "PPC970"}, {75, "PPC885"}, {76, "PPC880"},
    {77, "PPC875"}, {78, "PPC870"}, {79, "PPC8247"}, {80, "PPC8248"}, {81, "PPC8271"},
    {82, "PPC8272"}, {83, "PPC5532"}, {84, "PPC5534"}, {85, "PPC5553"}, {86, "PPC7448"},
    {87, "PPC8343"}, {88, "PPC8347"}, {89, "PPC8349"}, {90, "PPC8541"}, {91, "PPC8543"},
    {92, "PPC8545"}, {93, "PPC8547"}, {94, "PPC8548"}, {95, "PPC8555"}, {96, "PPC8321"},
    {97, "PPC8323"}, {98, "PPC8358"}, {99, "PPC8360"}, {100, "PPC8641"}, {101, "PPC5533"},
    {102, "PPC5565"}, {103, "PPC5566"}, {104, "PPC5567"}, {105, "PPC5514"}, {106, "PPC5516"},
    {107, "PPC8313"}, {108, "PPC5561"}, {109, "PPC8533"}, {110, "PPC8568"}, {111, "PPC8314"},
    {112, "PPC8315"}, {113, "PPC8377"}, {114, "PPC8378"}, {115, "PPC8379"}, {116, "PPC440X5"},
    {117, "PPC5121"}, {118, "PPC8544"}, {119, "PPC8567"}, {120, "PPC8572"}, {121, "PPCPA6T"},
    {122, "PPC5123"}, {123, "PPC8610"}, {124, "PPC5515"}, {125, "PPC5517"}, {127, "PPCP4080"},
    {128, "PPC560xB"}, {129, "PPC560xP"}, {130, "PPC560xS"}, {131, "PPC563xM"},
    {132, "PPC440EPx"}, {159, "PPC440GR"}, {133, "PPC440GRx"}, {134, "PPC440SP"},
    {135, "PPC440SPe"}, {136, "PPC460EX"}, {137, "PPC460GT"}, {138, "PPC460GTx"},
    {139, "PPC460SX"}, {140, "PPC5668"}, {141, "PPC8536"}, {142, "PPC8569"}, {143, "PPC8640"},
    {144, "PPCP1010"}, {145, "PPCP1011"}, {146, "PPCP1020"}, {147, "PPCP1021"}, {148, "PPCP2010"},
    {149, "PPCP2020"}, {150, "PPC5668z0"}, {151, "PPC5646"}, {152, "PPC564xA"}, {153, "PPC5674M"},
    {154, "PPC476FP"}, {155, "PPC567xF"}, {156, "PPC567xK"}, {157, "PPC564xL"}, {160, "APM80186"},
    {161, "APM80187"}, {162, "APM82181"}, {163, "PPCP1012"}, {164, "PPCP1013"}, {165, "PPCP1014"},
    {166, "PPCP1017"}, {167, "PPCP1022"}, {168, "PPCP1023"}, {169, "PPCP2040"}, {170, "PPCP3041"},
    {171, "PPCP4040"}, {172, "PPCP5010"}, {173, "PPCP5020"}, {174, "PPC564xS"}, {204, "PPC560xE"},
    {205, "PPC564xB"}, {206, "PPC564xC"}, {207, "PPC564xCz0"}, {208, "PPC567xR"},
    {209, "PPC560xC"}, {210, "PPC560xD"},
};
// There is no key 3, so from the fourth row on the key is one more than the row's position.
const RegDefVariant kShVariants[] = {
    {0, "SH1"}, {1, "SH2"}, {2, "SH3"}, {4, "SH3E"}, {5, "SH4"}, {6, "SH3DSP"}, {7, "SH2A"},
    {8, "SH4A"}, {9, "SH3A_MOBILE"}, {10, "SH4_7750"}, {11, "SH_MAX"},
};
// The row exists but has no name, so VariantName returns null for key 0 just as it does for a
// missing key.
const RegDefVariant kFrVariants[] = {
    {0, nullptr},
};
// Rows after key 73 follow no key order; 91 comes before 74, and 129 before 128. A new row may go
// anywhere as long as its key is unused and the count in kFamilies grows with it.
const RegDefVariant kArmVariants[] = {
    {0, "ARM_7"}, {1, "ARM_7M"}, {2, "ARM_7TM"}, {3, "ARM_8"}, {4, "ARM_SA1"}, {5, "ARM_6"},
    {6, "ARM_9"}, {7, "ARM_10"}, {8, "ARM_VE"}, {9, "ARM_XSCALE"}, {10, "ARM_11"}, {11, "ARM_9E"},
    {12, "ARM_720"}, {13, "ARM_920"}, {14, "ARM_925"}, {15, "ARM_926"}, {16, "ARM_940"},
    {17, "ARM_946"}, {18, "ARM_966"}, {19, "ARM_1020"}, {20, "ARM_XS80200"}, {21, "ARM_IOP321"},
    {22, "ARM_PXA210"}, {23, "ARM_PXA250"}, {24, "ARM_IXP425"}, {25, "ARM_MAC7101"},
    {26, "ARM_MAC7111"}, {27, "ARM_MAC7121"}, {28, "ARM_MAC7131"}, {29, "ARM_MAC7141"},
    {30, "ARM_STMP"}, {31, "ARM_11T2"}, {32, "ARM_1136"}, {33, "ARM_IXP2350"},
    {34, "ARM_IXP2400"}, {35, "ARM_IXP2800"}, {36, "ARM_PXA270"}, {37, "ARM_CORTEXM3"},
    {38, "ARM_I80219"}, {39, "ARM_I80321"}, {40, "ARM_I80331"}, {41, "ARM_FEROCEON"},
    {42, "ARM_7TDMI_S"}, {43, "ARM_PXA255"}, {44, "ARM_CORTEXA8"}, {45, "ARM_CORTEXR4"},
    {46, "ARM_1176JZFS"}, {47, "ARM_1176JZS"}, {48, "ARM_CORTEXA9"}, {49, "ARM_CORTEXM0"},
    {50, "ARM_CORTEXM1"}, {51, "ARM_PJ4"}, {52, "ARM_PJ4V6"}, {53, "ARM_11MP"},
    {54, "ARM_CORTEXM4"}, {55, "ARM_CORTEXA5"}, {56, "ARM_CORTEXA15"}, {57, "ARM_V6M"},
    {58, "ARM_CORTEXA"}, {59, "ARM_V4"}, {60, "ARM_V4T"}, {61, "ARM_V5"}, {62, "ARMEXAMPLE"},
    {63, "ARM_CORTEXR"}, {64, "ARM_CORTEXR5"}, {65, "ARM_CORTEXR7"}, {66, "ARM_CORTEXA7"},
    {67, "ARM_CORTEXM0PLUS"}, {68, "ARM_CORTEXM4F"}, {69, "ARM_CORTEXR4F"}, {70, "ARM_CORTEXA12"},
    {71, "ARM_CORTEXA17"}, {72, "ARM_CORTEXAV8"}, {73, "ARM_CORTEXA53"}, {91, "ARM_CORTEXA55"},
    {74, "ARM_CORTEXA57"}, {75, "ARM_CORTEXR5F"}, {76, "ARM_CORTEXM7"}, {129, "ARM_CORTEXRV8"},
    {128, "ARM_CORTEXR8"}, {131, "ARM_CORTEXA32"}, {132, "ARM_CORTEXA35"}, {81, "ARM_CORTEXA72"},
    {82, "ARM_CORTEXA73"}, {92, "ARM_CORTEXA75"}, {95, "ARM_CORTEXA76"}, {96, "ARM_CORTEXA76AE"},
    {109, "ARM_CORTEXA77"}, {110, "ARM_CORTEXA78"}, {133, "ARM_CORTEXA78AE"},
    {134, "ARM_CORTEXA78C"}, {135, "ARM_CORTEXA710"}, {111, "ARM_CORTEXX1"},
    {151, "ARM_CORTEXX1C"}, {152, "ARM_CORTEXX3"}, {136, "ARM_NEOVERSEN1"},
    {137, "ARM_NEOVERSEN2"}, {138, "ARM_NEOVERSEV1"}, {153, "ARM_NEOVERSEV2"}, {93, "ARM_KRYO"},
    {97, "ARM_KRYO280G"}, {108, "ARM_KRYO280S"}, {98, "ARM_KRYO250G"}, {99, "ARM_KRYO250S"},
    {100, "ARM_KRYO260G"}, {101, "ARM_KRYO260S"}, {102, "ARM_KRYO360G"}, {103, "ARM_KRYO360S"},
    {104, "ARM_KRYO385G"}, {105, "ARM_KRYO385S"}, {106, "ARM_KRYO460G"}, {107, "ARM_KRYO460S"},
    {112, "ARM_KRYO465G"}, {113, "ARM_KRYO465S"}, {114, "ARM_KRYO468G"}, {115, "ARM_KRYO468S"},
    {116, "ARM_KRYO470G"}, {117, "ARM_KRYO470S"}, {118, "ARM_KRYO475G"}, {119, "ARM_KRYO475S"},
    {120, "ARM_KRYO485G"}, {121, "ARM_KRYO485S"}, {124, "ARM_KRYO495G"}, {125, "ARM_KRYO495S"},
    {139, "ARM_KRYO560G"}, {140, "ARM_KRYO560S"}, {141, "ARM_KRYO570G"}, {142, "ARM_KRYO570S"},
    {126, "ARM_KRYO585G"}, {127, "ARM_KRYO585S"}, {146, "ARM_KRYO670P"}, {147, "ARM_KRYO670G"},
    {148, "ARM_KRYO670S"}, {143, "ARM_KRYO680P"}, {144, "ARM_KRYO680G"}, {145, "ARM_KRYO680S"},
    {130, "ARM_CORTEXR52"}, {89, "ARM_CORTEXM23"}, {90, "ARM_CORTEXM33"}, {94, "ARM_CORTEXM35P"},
    {149, "ARM_CORTEXM55"}, {150, "ARM_CORTEXM85"},
};
const RegDefVariant kTriVariants[] = {
    {0, "TRICORE_A"}, {1, "TRICORE_TC1V12"}, {2, "TRICORE_TC1775"}, {3, "TRICORE_TC1V13"},
    {4, "TRICORE_TC1766"}, {5, "TRICORE_TC1796"},
};
const RegDefVariant kFirepathVariants[] = {
    {0, "FP2000"}, {1, "FP2001"}, {2, "FP2002"}, {3, "FP2003"},
};
// Keys 0 to 23 without a gap, so keys from 16 up need the lowest of the high variant bits set; key
// 23 is 0x17.
const RegDefVariant kBfVariants[] = {
    {0, "BF_ADI_532"}, {1, "BF_QVX_533"}, {2, "BF_ADI_535"}, {3, "BF_QVX_531"}, {4, "BF_QVX_532"},
    {5, "BF_QVX_535"}, {6, "BF_QVX_561"}, {7, "BF_QVX_534"}, {8, "BF_QVX_536"}, {9, "BF_QVX_537"},
    {10, "BF_QVX_539"}, {11, "BF_QVX_566"}, {12, "BF_QVX_538"}, {13, "BF_QVX_542"},
    {14, "BF_QVX_544"}, {15, "BF_QVX_548"}, {16, "BF_QVX_549"}, {17, "BF_QVX_522"},
    {18, "BF_QVX_525"}, {19, "BF_QVX_527"}, {20, "BF_QVX_512"}, {21, "BF_QVX_514"},
    {22, "BF_QVX_516"}, {23, "BF_QVX_518"},
};
const RegDefVariant kMepVariants[] = {
    {0, "MEP_C2"},
};
// Nameless like the "fr" row, so this family is known by its code yet never yields a file.
const RegDefVariant kM32rVariants[] = {
    {0, nullptr},
};
const RegDefVariant kArcVariants[] = {
    {0, "ARC_A4"}, {1, "ARC_A5"}, {2, "ARC_A600"}, {3, "ARC_A700"},
};
// The first name lacks the C of the others and is used as it stands: key 0 gives "c6000-6200.grd".
const RegDefVariant kC6000Variants[] = {
    {0, "6200"}, {1, "C6400"}, {2, "C6400PLUS"}, {3, "C6700"},
};
const RegDefVariant kSpuVariants[] = {
    {0, "SPU"},
};
const RegDefVariant kFlyVariants[] = {
    {0, "FIREFLY32"}, {1, "FIREFLY64"}, {2, "FIREFLY16"}, {3, "FIREFLY_LUZ32"},
};
const RegDefVariant kEtpuVariants[] = {
    {0, "ETPU"},
};
const RegDefVariant kPic30Variants[] = {
    {0, "PIC30_PIC24"}, {1, "PIC30_DSPIC30"},
};
const RegDefVariant kNanoVariants[] = {
    {0, "NANO_32"}, {1, "NANO_16"},
};
// Keys are separate from those of the "arm" family: the Cortex-A53 is 64 here and 73 there, so a
// key means something only together with its family code. Besides key 1, the rows cover 64 to 95
// and 98 to 131 in mixed order. Target id 0x43207 has key 0x47, which is 71, and gives
// "arm64-ARM64_KRYO.grd".
const RegDefVariant kArm64Variants[] = {
    {1, "ARM64_V8"}, {64, "ARM64_CORTEX_A53"}, {65, "ARM64_CORTEX_A57"}, {66, "ARM64_CORTEX_A55"},
    {125, "ARM64_CORTEX_A34"}, {67, "ARM64_CORTEX_A35"}, {126, "ARM64_CORTEX_A65"},
    {127, "ARM64_CORTEX_A65AE"}, {68, "ARM64_CORTEX_A72"}, {69, "ARM64_CORTEX_A73"},
    {70, "ARM64_CORTEX_A75"}, {72, "ARM64_CORTEX_A76"}, {73, "ARM64_CORTEX_A76AE"},
    {102, "ARM64_CORTEX_A77"}, {103, "ARM64_CORTEX_A78"}, {106, "ARM64_CORTEX_A78AE"},
    {107, "ARM64_CORTEX_A78C"}, {104, "ARM64_CORTEX_X1"}, {129, "ARM64_CORTEX_X1C"},
    {110, "ARM64_CORTEX_X2"}, {130, "ARM64_CORTEX_X3"}, {108, "ARM64_CORTEX_A510"},
    {109, "ARM64_CORTEX_A710"}, {128, "ARM64_CORTEX_A715"}, {105, "ARM64_CORTEX_R82"},
    {111, "ARM64_NEOVERSE_E1"}, {112, "ARM64_NEOVERSE_N1"}, {113, "ARM64_NEOVERSE_N2"},
    {114, "ARM64_NEOVERSE_V1"}, {131, "ARM64_NEOVERSE_V2"}, {71, "ARM64_KRYO"},
    {74, "ARM64_KRYO280G"}, {85, "ARM64_KRYO280S"}, {75, "ARM64_KRYO250G"},
    {76, "ARM64_KRYO250S"}, {77, "ARM64_KRYO260G"}, {78, "ARM64_KRYO260S"},
    {79, "ARM64_KRYO360G"}, {80, "ARM64_KRYO360S"}, {81, "ARM64_KRYO385G"},
    {82, "ARM64_KRYO385S"}, {83, "ARM64_KRYO460G"}, {84, "ARM64_KRYO460S"},
    {86, "ARM64_KRYO465G"}, {87, "ARM64_KRYO465S"}, {88, "ARM64_KRYO468G"},
    {89, "ARM64_KRYO468S"}, {90, "ARM64_KRYO470G"}, {91, "ARM64_KRYO470S"},
    {92, "ARM64_KRYO475G"}, {93, "ARM64_KRYO475S"}, {94, "ARM64_KRYO485G"},
    {95, "ARM64_KRYO485S"}, {98, "ARM64_KRYO495G"}, {99, "ARM64_KRYO495S"},
    {115, "ARM64_KRYO560G"}, {116, "ARM64_KRYO560S"}, {117, "ARM64_KRYO570G"},
    {118, "ARM64_KRYO570S"}, {100, "ARM64_KRYO585G"}, {101, "ARM64_KRYO585S"},
    {122, "ARM64_KRYO670P"}, {123, "ARM64_KRYO670G"}, {124, "ARM64_KRYO670S"},
    {119, "ARM64_KRYO680P"}, {120, "ARM64_KRYO680G"}, {121, "ARM64_KRYO680S"},
};

// The codes are matched against bits 8-15 of the target id and must be unique, because the lookup
// settles on the first row with the code and looks no further. Each count must equal the number of
// rows in its table.
const RegDefFamily kFamilies[] = {
    {0x03, "68k", k68kVariants, 61},
    {0x04, "x86", kX86Variants, 5},
    {0x06, "sparc", kSparcVariants, 12},
    {0x0a, "mips", kMipsVariants, 83},
    {0x0e, "v850", kV850Variants, 13},
    {0x10, "ppc", kPpcVariants, 180},
    {0x11, "sh", kShVariants, 11},
    {0x15, "fr", kFrVariants, 1},
    {0x18, "arm", kArmVariants, 142},
    {0x19, "tri", kTriVariants, 6},
    {0x21, "firepath", kFirepathVariants, 4},
    {0x24, "bf", kBfVariants, 24},
    {0x25, "mep", kMepVariants, 1},
    {0x26, "m32r", kM32rVariants, 1},
    {0x27, "arc", kArcVariants, 4},
    {0x29, "c6000", kC6000Variants, 4},
    {0x2c, "spu", kSpuVariants, 1},
    {0x2e, "fly", kFlyVariants, 4},
    {0x2f, "etpu", kEtpuVariants, 1},
    {0x30, "pic30", kPic30Variants, 2},
    {0x31, "nano", kNanoVariants, 2},
    {0x32, "arm64", kArm64Variants, 67},
};

// Returns the constant text of the first row with key, not to be freed. Null means either that no
// row has the key or that the row has no name; the caller treats both alike.
const char *VariantName(const RegDefFamily &family, int32_t key)
{
    // The tables have gaps, repeated keys and rows out of order, so the key can be neither an
    // index nor the subject of a binary search.
    for (int32_t i = 0; i < family.count; ++i) {
        if (family.variants[i].key == key)
            return family.variants[i].name;
    }
    return nullptr;
}

// "name=value" with the value in double quotes, behind what was built.
char *AppendDefinition(char *text, const char *name, int32_t value)
{
    // The longest value, -2147483648, takes 11 characters and the closing zero, so 16 bytes are
    // enough.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", value);
    char *quoted = gen_quote(digits);
    // Only a definition that follows another gets a comma in front. Starting from null with value
    // 12 gives _TARGET_COPROCESSOR="12", and the next call adds ,_TARGET_OS= and its quoted value.
    char *more = text ? gen_asprintf("%s,%s=%s", text, name, quoted)
                      : gen_asprintf("%s=%s", name, quoted);
    gen_free_hook(quoted);
    // The text passed in is used up, so callers must go on with the returned pointer only. This
    // has to come after the new text is formatted, which still reads the old one.
    gen_free_hook(text);
    return more;
}

} // namespace

char *TcsRegisterDefinitionFile(uint32_t target_id, int32_t os, int32_t minor_os,
                                char **definitions)
{
    // For target id 0x418c9 the family code is 0x18, "arm".
    const uint32_t code = (target_id >> 8) & 0xff;
    // The shift binds tighter than the or, so bits 16-19 become the upper four bits of the key and
    // bits 0-3 the lower four, giving 0 to 255. In 0x418c9 these are 4 and 9, so the key is 0x49
    // or 73, and the file is "arm-ARM_CORTEXA53.grd".
    const int32_t key = static_cast<int32_t>((target_id & 0xf) | ((target_id >> 16) & 0xf) << 4);
    // Plays no part in choosing the file; it only goes into the definitions. For 0x418c9 it is
    // 0xc, written as "12".
    const int32_t coprocessor = static_cast<int32_t>((target_id >> 4) & 0xf);
    for (const RegDefFamily &family : kFamilies) {
        if (family.code != code)
            continue;
        // A family row without a table, rows or name counts as an unknown family instead of being
        // used below.
        if (!family.variants || family.count <= 0 || !family.name)
            return nullptr;
        // Null here also covers the nameless rows, which must not reach the %s below.
        const char *variant = VariantName(family, key);
        if (!variant)
            return nullptr;
        char name[256];
        // snprintf cuts the name off at the buffer's size; the names in the tables are far shorter
        // than that.
        std::snprintf(name, sizeof name, "%s-%s.grd", family.name, variant);
        // The path is a new text that the caller releases, while name ends with this block.
        char *path = gen_path_join("registers2", name);
        // Without a path *definitions is not written at all, so a caller that reads it afterwards
        // has to set it to null first.
        if (path && definitions) {
            // Starts from null, so this definition has no comma before it, and the order of the
            // three calls is the order in the final text.
            char *text = AppendDefinition(nullptr, "_TARGET_COPROCESSOR", coprocessor);
            // The result replaces text because the call has released the previous one.
            text = AppendDefinition(text, "_TARGET_OS", os);
            *definitions = AppendDefinition(text, "_TARGET_MINOR_OS", minor_os);
        }
        // Returns even when the path is null, as no later family row could match the same code.
        return path;
    }
    // No row of kFamilies has the code.
    return nullptr;
}

void SetRegisterDefinitionItems(TCS_ENTITY *cpu, uint32_t target_id, int32_t os,
                                int32_t minor_os)
{
    // Must start as null: when no file is found the lookup leaves it unwritten, and it is still
    // passed to the release below.
    char *definitions = nullptr;
    char *path = TcsRegisterDefinitionFile(target_id, os, minor_os, &definitions);
    if (path) {
        // The entity is touched only inside this branch, so a CPU with an unknown target id keeps
        // whatever items it had.
        TcsEntitySetString(cpu, "CPU_TargetNameForRegDefs", path);
        // The definitions are set only together with a path, never alone.
        if (definitions)
            TcsEntitySetString(cpu, "CPU_RegisterDefinitionPredefines", definitions);
    }
    // Both texts belong to this function and are released on either outcome; when no file was
    // found, both are still null here.
    gen_free_hook(definitions);
    gen_free_hook(path);
}
