// The crash server's road: the server writes the dump of this process
// while the crashing thread waits, within the client's bound.
#pragma once

#include "handler/dump_road.h"
#include "server_client/server_client.h"

namespace crash {

class ServerRoad final : public DumpRoad {
 public:
  // `client` is registered and outlives the road.
  explicit ServerRoad(CrashServerClient& client) : client_(client) {}
  bool Dump(const DumpRequest& request) override {
    return client_.RequestServerDump(request.exception, request.assertion);
  }

 private:
  CrashServerClient& client_;
};

}  // namespace crash
