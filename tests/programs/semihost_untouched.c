/* Writes memory of its own that it has touched only in part to host files,
 * each buffer in one call, into the directory argv[1]:
 *   stack.out  a local array of 200 KiB (write): its first byte 'S' and its
 *              last 16 KiB 0xA5 set, the rest never touched, first of all,
 *              so that no earlier call's frame lay there;
 *   heap.out   a block of 256 KiB from malloc (fwrite): its first 16 bytes
 *              "first 16 bytes.." and its last 16 "..last 16 bytes!" set;
 *   alloc.out  with "alloc ADDR SIZE" after the directory: SIZE bytes at
 *              ADDR (SYS_WRITE), memory an alloc command made, its first
 *              byte 'A' set;
 *   top.out    with "top" last: SYS_WRITE of 64 bytes from 16 below the
 *              heap's top that SYS_HEAPINFO gives, of which the 16 below
 *              the top are the program's and the 48 past it are not.
 * One line a buffer: its name and the bytes that went out of the bytes
 * asked ("top 16 of 64"). Exit status 0 when every buffer but top's went
 * out whole, 1 otherwise. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "cmdline/semihost_call.h"

enum { kStack = 200 << 10, kStackSet = 16 << 10, kHeap = 256 << 10 };

static char path[512];

static const char *in_dir(const char *dir, const char *name)
{
    snprintf(path, sizeof path, "%s/%s", dir, name);
    return path;
}

/* The bytes SYS_WRITE wrote of count from buffer to a new file. */
static long semihost_write(const char *name, const void *buffer, unsigned count)
{
    unsigned open_block[3] = {(unsigned)name, 4 /* "w" */, strlen(name)};
    const int handle = semihost(0x01, open_block);
    if (handle < 0)
        return -1;
    unsigned write_block[3] = {(unsigned)handle, (unsigned)buffer, count};
    const int not_written = semihost(0x05, write_block);
    unsigned close_block[1] = {(unsigned)handle};
    semihost(0x02, close_block);
    return not_written < 0 ? -1 : (long)count - not_written;
}

static __attribute__((noinline)) long write_stack(const char *dir)
{
    char buffer[kStack];
    buffer[0] = 'S';
    memset(buffer + kStack - kStackSet, 0xA5, kStackSet);
    const int fd = open(in_dir(dir, "stack.out"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    const long written = write(fd, buffer, kStack);
    close(fd);
    return written;
}

static long write_heap(const char *dir, char *block)
{
    memcpy(block, "first 16 bytes..", 16);
    memcpy(block + kHeap - 16, "..last 16 bytes!", 16);
    FILE *f = fopen(in_dir(dir, "heap.out"), "wb");
    if (!f)
        return -1;
    const size_t written = fwrite(block, 1, kHeap, f);
    const int failed = ferror(f);
    fclose(f);
    return failed ? -1 : (long)written;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const char *dir = argv[1];
    const long stack = write_stack(dir);
    char *block = malloc(kHeap);
    if (!block)
        return 2;
    const long heap = write_heap(dir, block);
    printf("stack %ld of %d\nheap %ld of %d\n", stack, kStack, heap, kHeap);
    int whole = stack == kStack && heap == kHeap;
    int next = 2;
    if (argc > next + 2 && strcmp(argv[next], "alloc") == 0) {
        char *at = (char *)strtoul(argv[next + 1], 0, 0);
        const unsigned size = strtoul(argv[next + 2], 0, 0);
        at[0] = 'A';
        const long alloc = semihost_write(in_dir(dir, "alloc.out"), at, size);
        printf("alloc %ld of %u\n", alloc, size);
        whole = whole && alloc == (long)size;
        next += 3;
    }
    if (argc > next && strcmp(argv[next], "top") == 0) {
        unsigned info[4] = {0};
        unsigned *pointer = info;
        semihost(0x16, &pointer);
        const long top = semihost_write(in_dir(dir, "top.out"), (char *)info[1] - 16, 64);
        printf("top %ld of 64\n", top);
    }
    free(block);
    return whole ? 0 : 1;
}
