/* main calls twenty small functions f0 to f19, each from its own call site;
   none of them uses the stack. No C library. Exits 0 when the calls give
   the right sum. */
#define NOINLINE __attribute__((noinline))
#define F(n) NOINLINE int f##n(int x) { return x + n; }

F(0) F(1) F(2) F(3) F(4) F(5) F(6) F(7) F(8) F(9)
F(10) F(11) F(12) F(13) F(14) F(15) F(16) F(17) F(18) F(19)

volatile int sink;

int main(void)
{
    int s = sink;
    s = f0(s); s = f1(s); s = f2(s); s = f3(s); s = f4(s);
    s = f5(s); s = f6(s); s = f7(s); s = f8(s); s = f9(s);
    s = f10(s); s = f11(s); s = f12(s); s = f13(s); s = f14(s);
    s = f15(s); s = f16(s); s = f17(s); s = f18(s); s = f19(s);
    sink = s;
    return s == 190 ? 0 : 1;
}
