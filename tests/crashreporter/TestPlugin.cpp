// A library that nothing else loads, so that the tests can watch it come and go.
extern "C" int pluginFunctionForTest(int value)
{
    return value * 7 + 1;
}

// Faults inside the library, so that a crash report's first frame lies in it.
extern "C" [[gnu::noinline, gnu::no_sanitize("undefined")]] void pluginCrashForTest(volatile int *target)
{
    *target = 1;
}
