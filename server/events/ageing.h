// SPDX-License-Identifier: Apache-2.0
// Flow ageing: idle and hard timeouts on the server clock. An aged flow is
// removed from its table and an aged-flow event goes to every subscribed
// client.
#pragma once

#include "core/context.h"

namespace zemta {

class Ageing {
 public:
  explicit Ageing(Context& ctx) : ctx_(ctx) {}
  void start() {}

 private:
  Context& ctx_;
};

}  // namespace zemta
