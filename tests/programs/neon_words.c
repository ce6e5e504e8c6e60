/* arm-flags: -O1 -g -marm -march=armv7-a -mfpu=neon -mfloat-abi=hard --specs=rdimon.specs */
/* Advanced SIMD words: a vaddq_s32 of two vectors and a memset of 100
 * bytes. The simulator does not execute Advanced SIMD, so the program must
 * stop at the first such word with the undefined-instruction exception
 * instead of printing a wrong sum or looping in memset. */
#include <arm_neon.h>
#include <stdio.h>
#include <string.h>

static volatile int32_t a[4] = {1, 2, 3, 4};
static volatile int32_t b[4] = {10, 20, 30, 40};
static char buffer[100];

int main(void)
{
    int32x4_t sum = vaddq_s32(vld1q_s32((const int32_t *)a), vld1q_s32((const int32_t *)b));
    int32_t out[4];
    vst1q_s32(out, sum);
    printf("vaddq_s32: %d %d %d %d\n", (int)out[0], (int)out[1], (int)out[2], (int)out[3]);
    memset(buffer, 0x5A, sizeof buffer);
    printf("memset: %d %d\n", buffer[0], buffer[99]);
    return 0;
}
