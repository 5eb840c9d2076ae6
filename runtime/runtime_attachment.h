// State a higher layer keeps per runtime (the SDK libraries). The runtime
// owns it and knows only how to destroy it.
#pragma once

struct RuntimeAttachment {
  virtual ~RuntimeAttachment() = default;
};
