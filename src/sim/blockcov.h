// Block coverage: which 32-bit words of chosen sections ran, written with
// the cov command as bmon_N.out, <program>_N.vfy and <program>_N.nam.
#pragma once

#include <cstdint>

// Appends a region for the named section ("-cov").
void AddCoverageRegion(const char *section_name);
// Gives the first region of that name its bounds and a copy of the
// section's loaded contents (size bytes, or zeros when contents is null).
void SetCoverageRegionBounds(const char *section_name, uint32_t start, uint32_t size,
                             const uint8_t *contents);
void MarkCoverageWord(uint32_t address);
// True when some region has bounds, so executed words must be reported.
bool CoverageRegionsBound(void);
bool CoverageRegionsExist(void);
// Some region has this section name.
bool IsCoverageSection(const char *section_name);
// The cov command: the three files in the "-covpath" directory and the
// percentage per region.
void WriteBlockCoverage(void);
// The same for an explicit directory (null: current), program path and
// byte order; returns the N used, -1 when nothing was written.
int32_t WriteBlockCoverageFiles(const char *dir, const char *program_path, bool big_endian);
// Drops every region (tests and a new option set).
void ClearCoverageRegions(void);
uint32_t ParseHexNumber(const char *text);
