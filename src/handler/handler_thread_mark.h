// Which thread is a handler thread inside its dispatch: such a thread must
// never wait for the handler stack's lock, which its requester holds.
#pragma once

namespace crash {

// Marks the calling handler thread as dispatching for its scope.
class HandlerThreadDispatch {
 public:
  HandlerThreadDispatch();
  ~HandlerThreadDispatch();
  HandlerThreadDispatch(const HandlerThreadDispatch&) = delete;
  HandlerThreadDispatch& operator=(const HandlerThreadDispatch&) = delete;
};

bool IsDispatchingHandlerThread();

}  // namespace crash
