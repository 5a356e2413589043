// Window longs, MulDiv, the clock and library loading of the system stand-ins.
#include "platform/system/SystemApi.h"

#include "platform/system/ModuleSearchPath.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Values are kept per pair of handle and index, and a pair that was never set reads as 0. The
// handles are made from bare ids, so no window has to exist.
TEST(WindowLongs, ReadBackPerHandleAndIndexAndForget) {
    const HWND a = HandleFromWindowId(0x7001);
    const HWND b = HandleFromWindowId(0x7002);
    EXPECT_EQ(GetWindowLongA(a, GWL_EXSTYLE), 0);
    EXPECT_EQ(SetWindowLongA(a, GWL_EXSTYLE, WS_EX_TOOLWINDOW), 0); // returns the previous value
    EXPECT_EQ(SetWindowLongA(a, GWL_EXSTYLE, WS_EX_APPWINDOW), WS_EX_TOOLWINDOW);
    SetWindowLongA(a, GWL_STYLE, 7);
    // This shares its index with one value of a and its handle with none, so a store keyed by
    // index alone would fail the reads that follow.
    SetWindowLongA(b, GWL_EXSTYLE, 9);
    EXPECT_EQ(GetWindowLongA(a, GWL_EXSTYLE), WS_EX_APPWINDOW);
    EXPECT_EQ(GetWindowLongA(a, GWL_STYLE), 7);
    EXPECT_EQ(GetWindowLongA(b, GWL_EXSTYLE), 9);

    // One call drops both indexes set for a, the extended style and the style.
    ForgetWindowLongs(a);
    EXPECT_EQ(GetWindowLongA(a, GWL_EXSTYLE), 0);
    EXPECT_EQ(GetWindowLongA(a, GWL_STYLE), 0);
    EXPECT_EQ(GetWindowLongA(b, GWL_EXSTYLE), 9); // other handles keep theirs
    ForgetWindowLongs(b);
}

TEST(WindowHandles, CarryTheWindowId) {
    EXPECT_EQ(WindowIdFromHandle(HandleFromWindowId(12345)), 12345u);
    EXPECT_EQ(GetForegroundWindow(), nullptr); // no window system started here
}

TEST(MulDiv, RoundsHalfAwayFromZeroAndRefusesZeroAndOverflow) {
    struct Case {
        int number, numerator, denominator, expected;
    };
    // The product needs 64 bits before the division: 0x40000000 * 4 is 2^32, which divided by 8
    // gives 0x20000000. The tie 1000 * 65535 / 2000 = 32767.5 goes up to 32768. Failure is
    // reported as -1, which a caller can't tell from a true quotient of -1.
    const std::array<Case, 10> cases{{
        {10, 3, 4, 8},   // 7.5 -> 8
        {-10, 3, 4, -8}, // -7.5 -> -8
        {10, -3, 4, -8},
        {5, 1, 3, 2}, // 1.67 -> 2
        {4, 1, 3, 1}, // 1.33 -> 1
        {1000, 65535, 2000, 32768},
        {0, 5, 7, 0},
        {7, 7, 0, -1},                  // division by zero
        {0x40000000, 8, 2, -1},         // result beyond 32 bits
        {0x40000000, 4, 8, 0x20000000}, // 64-bit intermediate
    }};
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

TEST(Clock, AdvancesWithSleep) {
    const DWORD before = timeGetTime();
    Sleep(20);
    // Unsigned subtraction stays right if the counter wraps between the readings: from 0xFFFFFFFA
    // to 14 is still 20.
    const DWORD elapsed = timeGetTime() - before;
    // One millisecond of slack is allowed below the sleep, and no upper bound is set because a
    // busy machine can wake the thread late.
    EXPECT_GE(elapsed, 19u);
}

// Asks the kernel for the running binary, so the result doesn't depend on the working directory or
// on how the program was started.
std::filesystem::path ExecutableDirectory() {
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

TEST(LibraryLoading, FindsTheModuleBesideTheProgramByItsLibraryName) {
    // "KerolinSysTestMod.dll" -> libkerolinsystestmod.so next to this test program.
    HMODULE module = LoadLibraryA("KerolinSysTestMod.dll");
    ASSERT_NE(module, nullptr);
    using Answer = int (*)();
    // The cast is unchecked, so Answer must match the signature of the exported function. The
    // pointer may be called only until FreeLibrary below.
    auto answer = reinterpret_cast<Answer>(GetProcAddress(module, "KerolinSysTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(module, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(FreeLibrary(module), 1);
}

TEST(LibraryLoading, RefusesMissingModulesAndNamesWithPaths) {
    EXPECT_EQ(LoadLibraryA("NoSuchModuleAnywhere.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(LoadLibraryA(".dll"), nullptr);
    // The same module loads by its bare name in the test above, so a null here comes from the
    // folder in the name. Both slash and backslash count as separators.
    const std::string besideUs = (ExecutableDirectory() / "KerolinSysTestMod.dll").string();
    EXPECT_EQ(LoadLibraryA(besideUs.c_str()), nullptr);
    EXPECT_EQ(LoadLibraryA("../KerolinSysTestMod.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA("sub\\KerolinSysTestMod.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), 0);
}

// The loader and the diagnostics both look for a module where this says, and only there.
TEST(LibraryLoading, TheSearchPathIsBesideTheProgramThenItsLibraryFolder) {
    const auto folder = ExecutableDirectory();
    // Whole vectors are compared, so the order, the number of entries and the unresolved ".." all
    // matter.
    EXPECT_EQ(moduleSearchPath("DSound.dll"),
              (std::vector<std::filesystem::path>{
                  folder / "libdsound.so", folder / ".." / "lib" / "kerolin" / "libdsound.so"}));
    EXPECT_TRUE(moduleSearchPath("../DSound.dll").empty());
}

TEST(LibraryLoading, NeverLooksInTheWorkingDirectory) {
    // A module planted in the working directory must not be picked up.
    const auto scratch =
        std::filesystem::temp_directory_path() / ("kerolin-cwd-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    // A copy of a loadable library is planted, so a null result can't be blamed on a broken file.
    std::filesystem::copy_file(ExecutableDirectory() / "libkerolinsystestmod.so",
                               scratch / "libplantedmod.so",
                               std::filesystem::copy_options::overwrite_existing);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    HMODULE module = LoadLibraryA("PlantedMod.dll");
    // The working directory belongs to the whole process, so it is put back before the folder is
    // removed and the result checked.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(scratch);
    EXPECT_EQ(module, nullptr);
    if (module)
        FreeLibrary(module);
}

} // namespace
