// libFuzzer target: parsePortSetting on arbitrary LPTSERVO_PORT values.
//
// The value is the input up to its first NUL (an environment variable holds
// no NUL). An accepted setting must be well formed (a ppdev path starting
// with '/', a nonzero I/O address, a nonempty recording file) and must come
// back unchanged when written in its canonical form and parsed again. A
// refused value must give one line that starts with "lptservo:".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "console/port.h"

namespace {

using lptservo::PortSetting;

void check(bool holds, const char* what, const std::string& value) {
  if (holds) return;
  std::fprintf(stderr, "port_setting_fuzz: %s for a value of %zu bytes\n", what, value.size());
  std::abort();
}

// The LPTSERVO_PORT value that selects `s`.
std::string canonicalText(const PortSetting& s) {
  switch (s.kind) {
    case PortSetting::Kind::ppdev:
      return s.path;
    case PortSetting::Kind::directIo: {
      char text[8];
      std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(s.address));
      return text;
    }
    case PortSetting::Kind::virtualPort:
      return "virtual";
    case PortSetting::Kind::recording:
      return "virtual:" + s.path;
  }
  std::abort();
}

bool sameSetting(const PortSetting& a, const PortSetting& b) {
  return a.kind == b.kind && a.path == b.path && a.address == b.address;
}

void checkWellFormed(const PortSetting& s, const std::string& value) {
  switch (s.kind) {
    case PortSetting::Kind::ppdev:
      check(!s.path.empty() && s.path[0] == '/', "a ppdev path not starting with '/'", value);
      break;
    case PortSetting::Kind::directIo:
      check(s.address != 0, "the I/O address 0", value);
      break;
    case PortSetting::Kind::virtualPort:
      check(s.path.empty(), "a path on the virtual port", value);
      break;
    case PortSetting::Kind::recording:
      check(!s.path.empty(), "a recording without a file", value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string value(bytes, strnlen(bytes, size));

  auto parsed = lptservo::parsePortSetting(value.c_str());
  if (auto* message = std::get_if<std::string>(&parsed)) {
    check(message->starts_with("lptservo: "), "a message not starting with lptservo:", value);
    for (unsigned char c : *message) {
      check(c >= 0x20 && c != 0x7F, "a control character in the message", value);
    }
    return 0;
  }
  const PortSetting& setting = std::get<PortSetting>(parsed);
  checkWellFormed(setting, value);

  const std::string canonical = canonicalText(setting);
  auto again = lptservo::parsePortSetting(canonical.c_str());
  const PortSetting* reparsed = std::get_if<PortSetting>(&again);
  check(reparsed != nullptr, "the canonical form of an accepted value refused", value);
  check(sameSetting(setting, *reparsed), "the canonical form parsed to another setting", value);
  return 0;
}
