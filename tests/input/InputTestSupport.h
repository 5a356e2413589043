// What the input tests share: a platform device whose answers the test scripts, a device kind
// whose states the test sets, forms to put hubs on, and the form's message loop.
#pragma once

#include "input/DXInput.h"
#include "platform/input/CountedObject.h"
#include "toolkit/Forms.h"
#include "toolkit/Streaming.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace input_test {

// A platform device that records what it is asked and answers as scripted.
class FakeDevice final
    : public input_backend::CountedObject<IDirectInputDevice2A, IID_IDirectInputDeviceA,
                                          IID_IDirectInputDevice2A> {
  public:
    // Results GetDeviceState gives, in turn; DI_OK once they run out. Data fills the state.
    std::deque<HRESULT> StateResults;
    std::function<void(DWORD Size, void* Data)> Fill;
    std::vector<DIDEVICEOBJECTINSTANCEA> Objects;
    HRESULT DataFormatResult = DI_OK;
    // The answer to SetProperty for (property, object); DI_OK when not given.
    std::function<HRESULT(DWORD Property, DWORD Object)> PropertyResult;

    int Acquires = 0;
    int Unacquires = 0;
    int Polls = 0;
    int StateReads = 0;
    int CooperativeLevels = 0;
    HWND LastWindow = nullptr;
    DWORD LastLevel = 0;
    std::vector<DIOBJECTDATAFORMAT> LastFormatObjects;
    std::vector<GUID> LastFormatGuids;
    DIDATAFORMAT LastFormat{};
    struct PropertyCall {
        DWORD Property;
        DWORD Object;
        DWORD How;
        DWORD Size;
        LONG Min;
        LONG Max;
        DWORD Data;
    };
    std::vector<PropertyCall> Properties;

    static FakeDevice* Make() { return new FakeDevice(); }
    HRESULT GetCapabilities(LPDIDEVCAPS) override { return DIERR_UNSUPPORTED; }
    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* context, DWORD) override {
        for (const auto& object : Objects) {
            if (callback(&object, context) == DIENUM_STOP)
                break;
        }
        return DI_OK;
    }
    HRESULT GetProperty(DWORD, LPDIPROPHEADER) override { return DIERR_UNSUPPORTED; }
    HRESULT SetProperty(DWORD property, LPCDIPROPHEADER header) override {
        PropertyCall call{property, header->dwObj, header->dwHow, header->dwSize, 0, 0, 0};
        if (header->dwSize == sizeof(DIPROPRANGE)) {
            const auto& range = reinterpret_cast<const DIPROPRANGE&>(*header);
            call.Min = range.lMin;
            call.Max = range.lMax;
        } else if (header->dwSize == sizeof(DIPROPDWORD)) {
            call.Data = reinterpret_cast<const DIPROPDWORD&>(*header).dwData;
        }
        Properties.push_back(call);
        return PropertyResult ? PropertyResult(property, header->dwObj) : DI_OK;
    }
    HRESULT Acquire() override {
        ++Acquires;
        return DI_OK;
    }
    HRESULT Unacquire() override {
        ++Unacquires;
        return DI_OK;
    }
    HRESULT GetDeviceState(DWORD size, void* data) override {
        ++StateReads;
        HRESULT result = DI_OK;
        if (!StateResults.empty()) {
            result = StateResults.front();
            StateResults.pop_front();
        }
        if (result == DI_OK && Fill)
            Fill(size, data);
        return result;
    }
    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
        LastFormat = *format;
        LastFormatObjects.assign(format->rgodf, format->rgodf + format->dwNumObjs);
        LastFormatGuids.clear();
        for (const auto& object : LastFormatObjects)
            LastFormatGuids.push_back(object.pguid ? *object.pguid : GUID{});
        return DataFormatResult;
    }
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        ++CooperativeLevels;
        LastWindow = window;
        LastLevel = flags;
        return DI_OK;
    }
    HRESULT GetDeviceInfo(DIDEVICEINSTANCEA*) override { return DIERR_UNSUPPORTED; }
    HRESULT CreateEffect(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT* created, void*) override {
        *created = nullptr;
        return DIERR_UNSUPPORTED;
    }
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA, void*, DWORD) override { return DI_OK; }
    HRESULT GetEffectInfo(LPDIEFFECTINFOA, REFGUID) override { return DIERR_UNSUPPORTED; }
    HRESULT SendForceFeedbackCommand(DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT Poll() override {
        ++Polls;
        return DI_OK;
    }

  private:
    FakeDevice() = default;
    ~FakeDevice() override = default;
};

// Gives a device kind a scripted platform device (what its Initialize would have opened) and
// marks it open, so its Update runs its path through the input module.
template <typename Kind> class WithFakeDevice : public Kind {
  public:
    using Kind::Kind;
    void Open(FakeDevice* device) {
        device->AddRef();
        this->FDevice = InterfaceRef<IDirectInputDeviceA>(device);
        device->AddRef();
        this->FDevice2 = InterfaceRef<IDirectInputDevice2A>(device);
        this->FInitialized = true;
    }
};

// A device kind whose states the test sets; it counts what the hub asks of it.
class TScriptedInput : public TCustomInput {
  public:
    using TCustomInput::TCustomInput;
    ~TScriptedInput() override { Finalize(); }
    TK_CLASS_NAME("TScriptedInput")

    TInputStates Next;
    int Updates = 0;
    int Initializes = 0;
    int Finalizes = 0;

    void Initialize() override {
        ++Initializes;
        Finalize();
        if (!FEnabled || HubDesigning())
            return;
        TCustomInput::Initialize();
    }
    void Finalize() override {
        ++Finalizes;
        TCustomInput::Finalize();
    }
    void Update() override {
        ++Updates;
        FStates.Clear();
        if (ReportsNothing())
            return;
        FStates = Next;
    }
    void Open(FakeDevice* device) {
        device->AddRef();
        FDevice = InterfaceRef<IDirectInputDeviceA>(device);
    }
    void SetForceFeedbackDevice(bool Value) { FForceFeedbackDevice = Value; }
    // What a device kind sets before BuildDataFormat.
    void PrepareDataFormat(DWORD Flags, DWORD DataSize) {
        FDataFormat.dwFlags = Flags;
        FDataFormat.dwDataSize = DataSize;
    }
};

// A form of its own for each test, with a window that exists but is never shown (so it never
// has the focus).
inline std::unique_ptr<tk::TForm> MakeForm() {
    tk::Application->ShowErrorBoxes = false;
    return std::make_unique<tk::TForm>(nullptr);
}

// Runs the application's loop until Condition holds or Timeout passes.
bool LoopUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout);
void LoopFor(std::chrono::milliseconds Duration);

// A stored definition of Form (its "TPF0" bytes) and reading such bytes into a form.
std::vector<std::uint8_t> StoreForm(tk::TComponent& Form);
void LoadForm(const std::vector<std::uint8_t>& Bytes, tk::TComponent& Form);

// Where Name (as a length byte and its characters) is in Bytes; npos when absent.
std::size_t FindName(const std::vector<std::uint8_t>& Bytes, const std::string& Name);

} // namespace input_test
