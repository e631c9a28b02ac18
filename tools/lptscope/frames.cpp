// The frame decoder: port writes to frames (rules in frames.h).
#include "lptscope/frames.h"

#include <utility>

namespace lptservo::scope {

std::uint64_t PulseTrain::otherWrites() const {
  std::uint64_t n = 0;
  for (std::size_t v = 2; v < writesOfValue.size(); ++v) n += writesOfValue[v];
  return n;
}

void FrameDecoder::add(PortWrite write) {
  if (train_.writeCount == 0) train_.firstWriteNs = write.timeNs;
  train_.lastWriteNs = write.timeNs;
  ++train_.writeCount;
  ++train_.writesOfValue[write.value];

  const bool bitHigh = (write.value & 1U) != 0;
  if (bitHigh == high_) return;
  high_ = bitHigh;
  if (bitHigh) {
    // Every earlier rise has fallen again, so the last frame is the one
    // this edge ends the period of.
    if (!train_.frames.empty()) {
      Frame& last = train_.frames.back();
      last.periodNs = write.timeNs - last.startNs;
    }
    riseNs_ = write.timeNs;
  } else {
    train_.frames.push_back({riseNs_, write.timeNs - riseNs_, std::nullopt});
  }
}

PulseTrain FrameDecoder::finish() && {
  if (high_) train_.openPulseStartNs = riseNs_;
  return std::move(train_);
}

PulseTrain decodeFrames(std::span<const PortWrite> writes) {
  FrameDecoder decoder;
  decoder.add(writes);
  return std::move(decoder).finish();
}

}  // namespace lptservo::scope
