// A module for the library-loading tests: "KerolinSysTestMod.dll" names this file.
extern "C" int KerolinSysTestAnswer() {
    return 42;
}
