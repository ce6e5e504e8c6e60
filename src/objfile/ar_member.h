// Library archives: reading member headers of the common form
// ("!<arch>\n", 60-byte headers), the 64-bit form ("!<arch64>\n", 78-byte
// headers), the ELF archive form ("!<elfa>\n", names longer than 16
// characters in 4-byte steps) and the small AIX form ("<aiaff>\n", members
// chained by offsets); writing member headers and the long-name table.
//
// Process-wide state, one archive at a time: the form flags, the member
// record each ar_next_member call fills, the header and name buffers and
// the current long-name table.
#pragma once

#include <cstdint>
#include <cstdio>

struct ar_member {
    const char *name;  // into the reader's buffers or its long-name table
    int64_t date;
    int32_t uid;
    int32_t gid;
    int32_t mode;
    int64_t size;
    bool symbol_table;
    bool slash;
};

// The forms of the archive being read (set by the walker after the magic).
void ar_set_forms(bool elf_archive, bool wide);
// On (the default): a read failure or a damaged header ends the process
// with exit code 1 after its report. Off: the reader returns null.
void ar_set_exit_on_error(bool on);
// Forgets the long-name table of the previous archive.
void ar_reset(void);

// The next member header at the stream's position; the stream is left at
// the member's contents. Null at the end of the archive or after an error.
ar_member *ar_next_member(FILE *f, const char *archive_name);
// count items of size bytes; the buffer, or null at end of file (a partial
// read is reported: "error reading archive file '%s'").
void *ar_read_exact(void *buffer, uint64_t size, uint64_t count, FILE *f,
                    const char *archive_name);

// ---------------------------------------------------------------------------
// AIX small archives.

struct aix_file_header {
    char fl_magic[8];
    char fl_memoff[12];
    char fl_gstoff[12];
    char fl_fstmoff[12];
    char fl_lstmoff[12];
    char fl_freeoff[12];
};
struct aix_member_header {
    char ar_size[12];
    char ar_nxtmem[12];
    char ar_prvmem[12];
    char ar_date[12];
    char ar_uid[12];
    char ar_gid[12];
    char ar_mode[12];
    char ar_namlen[4];
    char ar_name[2];
};

bool aix_read_file_header(FILE *f, aix_file_header *header);
// The member's name (the caller releases it through gen_free_hook), or
// null with the header cleared. The stream is left at its contents.
char *aix_first_member(FILE *f, const aix_file_header *file, aix_member_header *member);
char *aix_next_member(FILE *f, const aix_file_header *file, aix_member_header *member);
char *aix_read_member(FILE *f, int64_t offset, aix_member_header *member);
int64_t aix_member_date(const aix_member_header *member);
// A decimal (or octal) number field of an AIX or common header.
int64_t ar_number_field(const char *field, int width, int base);

// ---------------------------------------------------------------------------
// Writing.

struct ar_long_name_table {
    char *data;
    int64_t size;
};

void ar_write_member_header(FILE *f, const char *archive_name, const ar_member *member,
                            const char *name);
void ar_write_member_header64(FILE *f, const char *archive_name, const ar_member *member,
                              const char *name);
// The "//" member holding the table, padded with NULs to a multiple of
// four; bit 0 of flags selects 78-byte headers.
void ar_write_long_name_table(FILE *f, const char *archive_name, const ar_long_name_table *table,
                              uint32_t flags);
void ar_format_field(const char *member_name, char *field, int width, const char *format,
                     int32_t value, const char *field_name, bool check);
void ar_format_field64(const char *member_name, char *field, int width, const char *format,
                       int64_t value, const char *field_name, bool check);
// Bytes a name takes in a long-name table: 0 below 15 characters.
int64_t ar_long_name_length(const char *name);
// Copies name, "/" and a newline; returns the position after them.
char *ar_append_long_name(char *destination, const char *name);
// Offset of the entry equal to name (ASCII case ignored), or -1. The entry
// found is left terminated by a NUL.
int64_t ar_find_long_name(const char *name, ar_long_name_table *table);
// "/<offset>", the name field that refers to a long name.
char *ar_long_name_reference(char *buffer, int64_t offset);
