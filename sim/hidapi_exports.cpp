// The hidapi C interface, served by the simulated box.  Signatures are
// hidapi's own, so the library can stand in for libhidapi at link time or
// through LD_PRELOAD.
#include <hidapi/hidapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "device.h"

namespace sim {
// sim_control.cpp: tells the benchmark observer about a written frame.
void notify_write(const unsigned char* data, std::size_t length);
}  // namespace sim

using sim::Device;

namespace {

wchar_t* copy_text(const wchar_t* text)
{
    const size_t n = std::wcslen(text) + 1;
    auto* out = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
    if (out)
        std::wmemcpy(out, text, n);
    return out;
}

const wchar_t* product_name(int model)
{
    return model == 2 ? L"Orvolo DSP ISTRA" : L"Orvolo DSP VANTA";
}

int copy_string(const wchar_t* text, wchar_t* out, size_t maxlen)
{
    if (!out || maxlen == 0)
        return -1;
    std::wcsncpy(out, text, maxlen);
    out[maxlen - 1] = L'\0';
    return 0;
}

hid_device_info* make_info()
{
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (!info)
        return nullptr;
    info->path = strdup(sim::K_DEVICE_PATH);
    info->vendor_id = sim::K_VENDOR_ID;
    info->product_id = sim::K_PRODUCT_ID;
    info->serial_number = copy_text(sim::K_SERIAL);
    info->release_number = 0x0100;
    info->manufacturer_string = copy_text(L"Orvolo");
    info->product_string = copy_text(product_name(Device::get().model()));
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    return Device::get().matches(vendor_id, product_id) ? make_info() : nullptr;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
{
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number)
{
    return Device::get().open(vendor_id, product_id, serial_number);
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    const bool ours = path && std::strcmp(path, sim::K_DEVICE_PATH) == 0;
    return Device::get().open(ours ? sim::K_VENDOR_ID : 0, ours ? sim::K_PRODUCT_ID : 0, nullptr);
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    const int written = Device::get().write(dev, data, length);
    if (written > 0)
        sim::notify_write(data, length);
    return written;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    return Device::get().read(dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    return Device::get().read_default(dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    return Device::get().set_nonblocking(dev, nonblock);
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device*, const unsigned char*, size_t)
{
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device*, unsigned char*, size_t)
{
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device*, unsigned char*, size_t)
{
    return -1;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev)
{
    Device::get().close(dev);
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device*, wchar_t* string, size_t maxlen)
{
    return copy_string(L"Orvolo", string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device*, wchar_t* string, size_t maxlen)
{
    return copy_string(product_name(Device::get().model()), string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device*, wchar_t* string, size_t maxlen)
{
    return copy_string(sim::K_SERIAL, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device*, int, wchar_t*, size_t)
{
    return -1;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev)
{
    return Device::get().error(dev);
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void)
{
    static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

}  // extern "C"
