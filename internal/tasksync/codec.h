#pragma once
// The JSON form of the hub's records, one writer and one reader each, so
// that the state file, the kept unknown members and the omission rules live
// in one place. Only .cpp files of this library include this header.

#include "internal/jsonio/jsonio.h"
#include "internal/tasksync/model.h"
#include "internal/tasksync/state.h"

namespace zz::tasksync::codec {

void WriteTask(jsonio::Writer& w, const CanonicalTask& t);
CanonicalTask ReadTask(jsonio::Value e);

void WriteConnection(jsonio::Writer& w, const ConnectionRecord& c);

// With `parallel`, a large state's tasks are encoded on a few threads; the
// bytes are the same.
void WriteState(jsonio::Writer& w, const State& s, bool parallel = false);
// Read inside jsonio::Decode: a member of the wrong type is a fault.
State ReadState(jsonio::Value e);

}  // namespace zz::tasksync::codec
