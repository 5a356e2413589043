// The library loader (cache, errors) against a module built for the purpose, and the result
// recording of TDirectX.
#include "runtime/Library.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The file name the program asks for, and the module file it maps to beside the test program.
const std::string TestLibrary = "KerolinTestMod.dll";
const std::string TestEntryPoint = "KerolinTestModuleAnswer";

fs::path ProgramFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}
fs::path TestModulePath() {
    return ProgramFolder() / KEROLIN_TEST_MODULE_FILE;
}

// Whether the module is mapped into the process right now (without loading it).
bool IsModuleLoaded(const fs::path& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

std::string LoadErrorMessage(const std::string& library, const std::string& entryPoint) {
    try {
        LoadDXLibrary(library, entryPoint);
    } catch (const EDirectXError&) {
        ADD_FAILURE() << "the loader's errors are not wrapper errors";
    } catch (const tk::Exception& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no error loading " << entryPoint << " from " << library;
    return {};
}

// Stands for the application object: made before main, destroyed after it, and still calling
// into a library's code when it goes (the main window's components release what they made).
struct ExitTimeUser {
    FARPROC Entry = nullptr;
    ~ExitTimeUser() {
        // With the library already released this call would crash the program on its way out.
        if (Entry && reinterpret_cast<int (*)()>(Entry)() != 42)
            std::abort();
    }
};
ExitTimeUser UserAtExit;

// Every test starts and ends with nothing loaded.
class Loader : public ::testing::Test {
  protected:
    void SetUp() override {
        UserAtExit.Entry = nullptr;
        FreeDXLibraries();
        ASSERT_TRUE(fs::exists(TestModulePath())) << TestModulePath();
        ASSERT_FALSE(IsModuleLoaded(TestModulePath()));
    }
    void TearDown() override { FreeDXLibraries(); }
};

TEST_F(Loader, ReturnsTheEntryPointOfTheModule) {
    FARPROC address = LoadDXLibrary(TestLibrary, TestEntryPoint);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);
    EXPECT_EQ(LoadedDXLibraries(), std::vector<std::string>{"kerolintestmod.dll"});
}

TEST_F(Loader, LoadsALibraryOnceWhateverTheCaseOfItsName) {
    FARPROC first = LoadDXLibrary(TestLibrary, TestEntryPoint);
    FARPROC second = LoadDXLibrary(TestLibrary, TestEntryPoint);
    FARPROC third = LoadDXLibrary("kerolintestmod.DLL", TestEntryPoint);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    EXPECT_EQ(LoadedDXLibraries(), std::vector<std::string>{"kerolintestmod.dll"});

    // Loaded once means one release unloads it.
    ASSERT_TRUE(IsModuleLoaded(TestModulePath()));
    FreeDXLibraries();
    EXPECT_FALSE(IsModuleLoaded(TestModulePath()));
    EXPECT_TRUE(LoadedDXLibraries().empty());
}

TEST_F(Loader, LoadsAgainAfterTheLibrariesWereFreed) {
    LoadDXLibrary(TestLibrary, TestEntryPoint);
    FreeDXLibraries();
    FARPROC address = LoadDXLibrary(TestLibrary, TestEntryPoint);
    EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);
    EXPECT_TRUE(IsModuleLoaded(TestModulePath()));
}

TEST_F(Loader, AMissingLibraryIsReportedByTheNameAskedFor) {
    EXPECT_EQ(LoadErrorMessage("NoSuchKerolinModule.dll", TestEntryPoint),
              "NoSuchKerolinModule.dll を読み込めません");
    EXPECT_TRUE(LoadedDXLibraries().empty());
}

TEST_F(Loader, AFailedLoadIsNotRememberedSoALaterRequestTriesAgain) {
    // A module that appears only after the first request failed.
    const std::string name = "KerolinLateMod" + std::to_string(getpid()) + ".dll";
    const fs::path file =
        ProgramFolder() / ("libkerolinlatemod" + std::to_string(getpid()) + ".so");
    fs::remove(file);
    EXPECT_EQ(LoadErrorMessage(name, TestEntryPoint), name + " を読み込めません");
    EXPECT_TRUE(LoadedDXLibraries().empty());

    fs::copy_file(TestModulePath(), file);
    struct RemoveFile {
        fs::path Path;
        ~RemoveFile() { fs::remove(Path); }
    } removeLater{file};
    FARPROC address = LoadDXLibrary(name, TestEntryPoint);
    EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);
    EXPECT_EQ(LoadedDXLibraries(), std::vector<std::string>{tk::AnsiLowerCase(name)});
}

TEST_F(Loader, AMissingEntryPointNamesTheLibraryAndKeepsItLoaded) {
    EXPECT_EQ(LoadErrorMessage(TestLibrary, "NoSuchEntryPoint"), TestLibrary + " を読み込めません");
    EXPECT_EQ(LoadedDXLibraries(), std::vector<std::string>{"kerolintestmod.dll"});
    EXPECT_TRUE(IsModuleLoaded(TestModulePath()));
    // The cached library serves the next request.
    EXPECT_NE(LoadDXLibrary("KEROLINTESTMOD.DLL", TestEntryPoint), nullptr);
    EXPECT_EQ(LoadedDXLibraries().size(), 1u);
}

TEST_F(Loader, FreeingWithNothingLoadedDoesNothing) {
    FreeDXLibraries();
    FreeDXLibraries();
    EXPECT_TRUE(LoadedDXLibraries().empty());
}

TEST(LoaderAtExit, LibrariesOutliveTheStaticObjectsMadeBeforeMain) {
    FreeDXLibraries();
    UserAtExit.Entry = LoadDXLibrary(TestLibrary, TestEntryPoint);
    // The check runs when the program ends, in ExitTimeUser's destructor.
    EXPECT_NE(UserAtExit.Entry, nullptr);
}

// Counts the failures handed to CheckResult and the result each one saw.
class CountingWrapper : public TDirectX {
  public:
    void CheckResult() override { Seen.push_back(LastResult()); }
    std::vector<HRESULT> Seen;
};

TEST(ResultRecording, OnlyFailuresReachCheckResultEachTimeTheyAreRecorded) {
    CountingWrapper wrapper;
    EXPECT_EQ(wrapper.LastResult(), 0);

    struct Step {
        HRESULT Result;
        std::vector<HRESULT> SeenAfter;
    };
    const Step steps[] = {
        {S_OK, {}},
        {E_FAIL, {E_FAIL}},
        {E_FAIL, {E_FAIL, E_FAIL}}, // the same failure again is checked again
        {S_OK, {E_FAIL, E_FAIL}},
        {1, {E_FAIL, E_FAIL, 1}}, // any value but 0, success codes included
    };
    for (const Step& step : steps) {
        wrapper.SetLastResult(step.Result);
        EXPECT_EQ(wrapper.LastResult(), step.Result);
        EXPECT_EQ(wrapper.Seen, step.SeenAfter) << "after recording " << step.Result;
    }
}

TEST(ResultRecording, CheckResultDoesNothingInTheBase) {
    TDirectX plain;
    plain.SetLastResult(E_OUTOFMEMORY);
    EXPECT_EQ(plain.LastResult(), E_OUTOFMEMORY);
}

} // namespace
