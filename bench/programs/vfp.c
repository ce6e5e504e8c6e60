/* Floating point on the VFP: a single-precision saxpy and dot product and
 * a double-precision Horner polynomial with a division and a square root. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#define LEN 1024
#define ROUNDS 16000

static float x[LEN], y[LEN];

static float dot(const float *p, const float *q, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; i++)
        s += p[i] * q[i];
    return s;
}

static double horner(double t)
{
    static const double c[] = {1.0, -0.5, 0.25, -0.125, 0.0625, -0.03125};
    double r = 0.0;
    for (int i = 0; i < 6; i++)
        r = r * t + c[i];
    return r;
}

int main(void)
{
    for (int i = 0; i < LEN; i++) {
        x[i] = (float)(i % 37) * 0.125f - 2.0f;
        y[i] = (float)(i % 23) * 0.0625f + 0.5f;
    }
    double acc = 0.0;
    for (int r = 0; r < ROUNDS; r++) {
        float a = 0.001f * (float)(r % 7) - 0.003f;
        for (int i = 0; i < LEN; i++)
            y[i] = a * x[i] + y[i];
        float d = dot(x, y, LEN);
        double t = (double)d / (double)(LEN * 4);
        acc += horner(t) + __builtin_sqrt(fabs(t) + 1.0) / (1.0 + (double)r);
    }
    printf("vfp acc %.9g y[5] %.6g\n", acc, (double)y[5]);
    return 0;
}
