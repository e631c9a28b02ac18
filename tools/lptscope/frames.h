// Frames of a recorded pulse train: the decoder from port writes to pulses.
//
// The signal is bit 0 of each byte written; the line is taken as low before
// the first write. A frame begins at a rising edge (a write with bit 0 set
// after one with it clear, or the first write if its bit 0 is set) and its
// high time runs to the next write with bit 0 clear. The period of a frame
// runs from its rising edge to the next frame's. Writing the level the line
// already has changes nothing. A pulse still high at the end of the log is
// not a frame (its high time is unknown); its start is kept on its own.
// Writes of bytes other than 0 and 1 are decoded on bit 0 and counted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lptscope/log_reader.h"

namespace lptservo::scope {

struct Frame {
  std::uint64_t startNs = 0;                // the rising edge
  std::uint64_t highNs = 0;                 // rising edge to falling edge
  std::optional<std::uint64_t> periodNs;    // to the next rising edge, if any
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct PulseTrain {
  std::vector<Frame> frames;
  std::optional<std::uint64_t> openPulseStartNs;  // the log ends high
  std::uint64_t writeCount = 0;
  std::array<std::uint64_t, 256> writesOfValue{};  // how often each byte came
  std::uint64_t firstWriteNs = 0;  // valid when writeCount > 0
  std::uint64_t lastWriteNs = 0;

  // Writes of bytes other than 0 and 1.
  std::uint64_t otherWrites() const;
};

// Decodes writes that arrive in pieces, in log order.
class FrameDecoder {
 public:
  void add(PortWrite write);
  void add(std::span<const PortWrite> writes) {
    for (const PortWrite& w : writes) add(w);
  }
  // The train so far, with a pulse still high reported as open.
  PulseTrain finish() &&;

 private:
  PulseTrain train_;
  bool high_ = false;
  std::uint64_t riseNs_ = 0;
};

PulseTrain decodeFrames(std::span<const PortWrite> writes);

}  // namespace lptservo::scope
