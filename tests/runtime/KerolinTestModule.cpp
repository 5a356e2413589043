// A module with one entry point, for the library loader's tests.

extern "C" int KerolinTestModuleAnswer() {
    return 42;
}
