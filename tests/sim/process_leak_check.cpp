// The fixtures of this suite put the simulator's global state back to zero
// between tests without releasing the strings and tables the tests left in
// it, so a leak check of this process at exit would only list those. The
// leak check stays on for the ostrix runs the tests start: they are separate
// processes, and their exit is what the check is for.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
