// The input object of the back end.
#include "platform/input/InputSystem.h"

#include "platform/input/CountedObject.h"
#include "platform/input/InputDevices.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace input_backend {

namespace {

DIDEVICEINSTANCEA JoystickInstance(const JoystickListing& listing) {
    DIDEVICEINSTANCEA instance{};
    instance.dwSize = sizeof(instance);
    instance.guidInstance = JoystickInstanceGuid(listing.InstanceId);
    std::memcpy(&instance.guidProduct, listing.ProductId.data(), sizeof(GUID));
    instance.dwDevType = DIDEVTYPE_JOYSTICK | (DIDEVTYPEJOYSTICK_GAMEPAD << 8);
    std::snprintf(instance.tszInstanceName, sizeof(instance.tszInstanceName), "%s",
                  listing.Name.c_str());
    std::snprintf(instance.tszProductName, sizeof(instance.tszProductName), "%s",
                  listing.Name.c_str());
    return instance;
}

class InputSystem final : public CountedObject<IDirectInputA, IID_IDirectInputA> {
  public:
    explicit InputSystem(std::shared_ptr<InputHost> Host) : FHost(std::move(Host)) {}

    HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICEA* created, void* outer) override {
        if (!created)
            return DIERR_INVALIDPARAM;
        *created = nullptr;
        if (outer)
            return DIERR_NOAGGREGATION;
        if (device == GUID_SysKeyboard) {
            *created = new KeyboardDevice(FHost);
            return DI_OK;
        }
        if (device == GUID_SysMouse) {
            *created = new MouseDevice(FHost);
            return DI_OK;
        }
        std::int32_t wanted = -1;
        if (device == GUID_Joystick)
            wanted = FLastJoystick;
        else if (!IsJoystickInstanceGuid(device, wanted))
            return DIERR_DEVICENOTREG;

        FHost->UpdateJoysticks();
        const auto listings = FHost->ListJoysticks();
        std::size_t position = 0;
        while (position < listings.size() && listings[position].InstanceId != wanted)
            ++position;
        if (position == listings.size()) {
            // "The joystick" falls back to the first one; an instance must be attached.
            if (device != GUID_Joystick || listings.empty())
                return DIERR_DEVICENOTREG;
            position = 0;
        }
        const JoystickListing& listing = listings[position];
        bool opened = false;
        auto joystick = std::make_unique<JoystickDevice>(FHost, listing, position,
                                                         JoystickInstance(listing), opened);
        if (!opened)
            return DIERR_DEVICENOTREG;
        if (device != GUID_Joystick)
            FLastJoystick = listing.InstanceId;
        *created = joystick.release();
        return DI_OK;
    }

    HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, void* context,
                        DWORD flags) override {
        if (!callback)
            return DIERR_INVALIDPARAM;
        // Of the devices only joysticks with a motor offer force feedback.
        const bool forceFeedbackOnly = (flags & DIEDFL_FORCEFEEDBACK) != 0;
        const DWORD wantedType = GET_DIDEVICE_TYPE(devType);
        if ((wantedType == 0 || wantedType == DIDEVTYPE_KEYBOARD) && !forceFeedbackOnly) {
            if (Report(callback, context, GUID_SysKeyboard) == DIENUM_STOP)
                return DI_OK;
        }
        if ((wantedType == 0 || wantedType == DIDEVTYPE_MOUSE) && !forceFeedbackOnly) {
            if (Report(callback, context, GUID_SysMouse) == DIENUM_STOP)
                return DI_OK;
        }
        if (wantedType == 0 || wantedType == DIDEVTYPE_JOYSTICK) {
            FHost->UpdateJoysticks();
            for (const JoystickListing& listing : FHost->ListJoysticks()) {
                if (forceFeedbackOnly && !FHost->OpenForceFeedback(listing.InstanceId))
                    continue;
                const DIDEVICEINSTANCEA instance = JoystickInstance(listing);
                if (callback(&instance, context) == DIENUM_STOP)
                    return DI_OK;
            }
        }
        return DI_OK;
    }

    HRESULT GetDeviceStatus(REFGUID device) override {
        if (device == GUID_SysKeyboard || device == GUID_SysMouse)
            return DI_OK;
        std::int32_t wanted = -1;
        if (device != GUID_Joystick && !IsJoystickInstanceGuid(device, wanted))
            return DIERR_DEVICENOTREG;
        FHost->UpdateJoysticks();
        for (const JoystickListing& listing : FHost->ListJoysticks()) {
            if (device == GUID_Joystick || listing.InstanceId == wanted)
                return DI_OK;
        }
        return DI_NOTATTACHED;
    }

  private:
    BOOL Report(LPDIENUMDEVICESCALLBACKA callback, void* context, const GUID& device) {
        InterfaceRef<IDirectInputDeviceA> made;
        if (FAILED(CreateDevice(device, made.Put(), nullptr)))
            return DIENUM_CONTINUE;
        DIDEVICEINSTANCEA instance{};
        instance.dwSize = sizeof(instance);
        made->GetDeviceInfo(&instance);
        return callback(&instance, context);
    }

    std::shared_ptr<InputHost> FHost;
    // The joystick last made by its instance GUID: what GUID_Joystick stands for.
    std::int32_t FLastJoystick = -1;
};

} // namespace

LPDIRECTINPUTA CreateInputSystem(std::shared_ptr<InputHost> Host) {
    return new InputSystem(std::move(Host));
}

} // namespace input_backend
