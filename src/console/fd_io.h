// Small helpers for writing to and reading from file descriptors.
#pragma once

#include <string_view>

namespace lptservo {

// Writes all of `bytes`, looping on partial writes and EINTR. Returns false
// (errno set) when the descriptor refuses them.
bool writeAll(int fd, std::string_view bytes);

}  // namespace lptservo
