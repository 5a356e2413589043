// The program body: read the command line, start the toolkit, name the application, hand the
// output choice to the sound module, create the main window from its stored definition and run
// the message loop until the window closes.
#include "app/CommandLine.h"
#include "app/Diagnostics.h"
#include "app/MainForm.h"
#include "app/MainFormDefinition.h"
#include "app/PlayerKit.h"
#include "platform/sound/SoundConfiguration.h"
#include "runtime/Library.h"

#include <cstdio>
#include <exception>

namespace {

// Hands the chosen output to the sound module before the main window's sound component opens
// the device. Without a choice the module is left alone, as it always was.
void ConfigureSound(const CommandLineOptions& Options) {
    if (Options.AudioDriver.empty() && Options.Device.empty() && Options.RecordPath.empty() &&
        Options.PeriodFrames == static_cast<int>(kDefaultPeriodFrames))
        return;
    const auto configure = reinterpret_cast<KerolinSoundConfigureProc>(
        LoadDXLibrary("DSound.dll", "KerolinSoundConfigure"));
    KerolinSoundConfiguration configuration{};
    configuration.size = sizeof(configuration);
    configuration.periodFrames = static_cast<std::uint32_t>(Options.PeriodFrames);
    configuration.audioDriver = Options.AudioDriver.c_str();
    configuration.deviceName = Options.Device.c_str();
    configuration.recordPath = Options.RecordPath.c_str();
    // The command line has checked every field the module checks.
    configure(&configuration);
}

} // namespace

int main(int argc, char** argv) {
    StartDiagnostics();
    const ParsedCommandLine commandLine = ParseCommandLine({argv + 1, argv + argc});
    if (commandLine.Exit) {
        std::fputs(commandLine.Exit->Text.c_str(),
                   commandLine.Exit->ToStandardError ? stderr : stdout);
        return commandLine.Exit->Status;
    }
    const CommandLineOptions& options = commandLine.Options;

    tk::RegisterFormResource("TForm_Main", MainFormDefinition, MainFormDefinitionSize);
    int status = 0;
    try {
        tk::Application->Initialize();
        tk::Application->SetTitle("Kerolin");
        ConfigureSound(options);
        tk::Application->CreateForm(Form_Main);
        if (!options.KitFolder.empty() && Form_Main && Form_Main->DXWaveList)
            UsePlayerKit(*Form_Main->DXWaveList, options.KitFolder, [](const std::string& Line) {
                std::fprintf(stderr, "%s\n", Line.c_str());
            });
        tk::Application->Run();
    } catch (const std::exception& e) {
        // An error while the main window is made (a back end that cannot be loaded, no display)
        // ends the program with the report every unhandled error gets.
        tk::Application->ShowException(e);
        status = 1;
    }
    tk::DoneApplication();
    return status;
}
