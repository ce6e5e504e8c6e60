/* Integer matrix multiply, C = A * B, repeated with the result fed back. */
#include <stdint.h>
#include <stdio.h>

/* Fills two matrices, then each round multiplies them, folds the product into a checksum and
   derives the next left operand from it, while b stays fixed. */
#define N 64
#define ROUNDS 120

static int32_t a[N][N], b[N][N], c[N][N];

static void multiply(void)
{
    for (int i = 0; i < N; i++) {
        for (int j = 0; j < N; j++) {
            int32_t s = 0;
            for (int k = 0; k < N; k++)
                s += a[i][k] * b[k][j];
            c[i][j] = s;
        }
    }
}

int main(void)
{
    for (int i = 0; i < N; i++) {
        for (int j = 0; j < N; j++) {
            a[i][j] = (i * 7 + j * 3) % 17 - 8;
            b[i][j] = (i * 5 + j * 11) % 13 - 6;
        }
    }
    uint32_t check = 0;
    for (int r = 0; r < ROUNDS; r++) {
        multiply();
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                check = check * 33u + (uint32_t)c[i][j];
                /* The remainder keeps a within -18 to 18, and b lies within -6 to 6, so a sum in
                   multiply stays within 64 * 18 * 6 = 6912. */
                a[i][j] = (c[i][j] >> 4) % 19;
            }
    }
    printf("matmul check %08lx\n", (unsigned long)check);
    return 0;
}
