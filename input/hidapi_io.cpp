// hidapi's hidraw backend, loaded with dlopen on first use so runs without
// pads (and headless runs, which never poll) do not load it.
#include <dlfcn.h>
#include <hidapi/hidapi.h>

#include <string>

#include "input/hid_pad_manager.h"

namespace pad {
namespace {

// The single list of hidapi functions in use. It generates both the fields of HidApi and the code
// that loads them, so a name added here is declared and looked up together.
#define VELQUOR_HIDAPI_FUNCTIONS(X) \
  X(hid_init) X(hid_enumerate) X(hid_free_enumeration) X(hid_open_path) X(hid_read_timeout) X(hid_write) \
  X(hid_get_feature_report) X(hid_close)

struct HidApi {
// decltype takes the exact signature from hidapi's header without calling or linking the function.
#define VELQUOR_HIDAPI_FIELD(name) decltype(&::name) name = nullptr;
  VELQUOR_HIDAPI_FUNCTIONS(VELQUOR_HIDAPI_FIELD)
#undef VELQUOR_HIDAPI_FIELD
};

// Encodes each wide character as one code point, so é (0xE9) becomes C3 A9. Null gives an empty
// string, and at most 127 characters are converted, whatever their size in bytes.
std::string utf8(const wchar_t* text) {
  std::string out;
  for (size_t n = 0; text && text[n] && n < 127; ++n) {
    const unsigned c = static_cast<unsigned>(text[n]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18)), out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Forwards each call to the loaded functions. A Handle is a hid_device pointer in disguise, so
// only values returned by open() may be passed to the other methods.
class HidapiIo final : public HidDeviceIo {
 public:
  explicit HidapiIo(const HidApi& api) : api_(api) {}
  std::vector<HidDeviceInfo> enumerate(uint16_t vendorId) override {
    std::vector<HidDeviceInfo> out;
    // Product id 0 matches every product of the vendor. With no device the list is null and the
    // loop is skipped.
    hid_device_info* list = api_.hid_enumerate(vendorId, 0);
    for (const hid_device_info* d = list; d; d = d->next) {
      HidDeviceInfo info;
      info.path = d->path ? d->path : "";
      info.vendorId = d->vendor_id, info.productId = d->product_id;
      info.usagePage = d->usage_page, info.usage = d->usage;
      info.busType = d->bus_type == HID_API_BUS_BLUETOOTH ? 2 : 1;
      info.productString = utf8(d->product_string);
      // Without a parsed report descriptor hidraw gives no usage; a Sony pad has one interface.
      if (info.usagePage == 0 && info.usage == 0) info.usagePage = 1, info.usage = 5;
      out.push_back(std::move(info));
    }
    // Path and name were copied into strings above, so nothing in out points into the freed list.
    api_.hid_free_enumeration(list);
    return out;
  }
  Handle open(const std::string& path, bool& writable) override {
    // Set before the open is tried, so it is true even when the returned handle is null.
    writable = true;  // hidraw devices open for reading and writing or not at all
    return api_.hid_open_path(path.c_str());
  }
  // Passes hidapi's result on: the byte count, 0 when the timeout runs out, -1 on error.
  int read(Handle h, uint8_t* buffer, size_t length, int timeoutMs) override {
    return api_.hid_read_timeout(static_cast<hid_device*>(h), buffer, length, timeoutMs);
  }
  int write(Handle h, const uint8_t* report, size_t length) override {
    return api_.hid_write(static_cast<hid_device*>(h), report, length);
  }
  // hidapi expects the wanted report id in buffer[0] before the call.
  int getFeatureReport(Handle h, uint8_t* buffer, size_t length) override {
    return api_.hid_get_feature_report(static_cast<hid_device*>(h), buffer, length);
  }
  void close(Handle h) override { api_.hid_close(static_cast<hid_device*>(h)); }

 private:
  const HidApi& api_;
};

}  // namespace

std::unique_ptr<HidDeviceIo> openHidapiDeviceIo() {
  // Runs once per process. A failure is remembered too, so later calls return null without trying
  // again.
  static const HidApi* api = []() -> const HidApi* {
    void* lib = dlopen("libhidapi-hidraw.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    // Static because every HidapiIo keeps a reference to it.
    static HidApi t;
    bool all = true;
#define VELQUOR_HIDAPI_LOAD(name) \
  t.name = reinterpret_cast<decltype(t.name)>(dlsym(lib, #name)); \
  all = all && t.name != nullptr;
    VELQUOR_HIDAPI_FUNCTIONS(VELQUOR_HIDAPI_LOAD)
#undef VELQUOR_HIDAPI_LOAD
    if (!all || t.hid_init() != 0) return nullptr;
    return &t;
  }();
  if (!api) return nullptr;
  return std::make_unique<HidapiIo>(*api);
}

}  // namespace pad
