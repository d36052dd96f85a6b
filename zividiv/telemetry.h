#pragma once
// What the manager needs of tracing and of an event bus, with defaults that
// do nothing. A manager works with the defaults; other implementations are
// plugged in through the manager's options.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace zz::zividiv {

// Span attributes: text keys, values of any type.
using Attributes = std::map<std::string, std::any>;

class SpanContext {
 public:
  virtual ~SpanContext() = default;
  virtual bool IsValid() const = 0;
  virtual std::string SpanID() const = 0;
  virtual std::string TraceID() const = 0;
};

class Span {
 public:
  virtual ~Span() = default;
  virtual void End() = 0;
  virtual void RecordError(const zz::base::Error& err) = 0;
  virtual void SetAttributes(const Attributes& attrs) = 0;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  // A context carrying the given span context.
  virtual zz::base::Context ContextWithSpanContext(const zz::base::Context& ctx,
                                                   std::shared_ptr<const SpanContext> sc) = 0;
  // The span context the context carries (never null).
  virtual std::shared_ptr<const SpanContext> SpanContextFromContext(const zz::base::Context& ctx) = 0;
  // Starts a span; returns the span's context and the span (never null).
  virtual std::pair<zz::base::Context, std::shared_ptr<Span>> Start(const zz::base::Context& ctx, std::string_view name,
                                                                    const Attributes& attrs) = 0;
};

using EventHandler = std::function<zz::base::Result<>(const zz::base::Context& ctx, std::string_view payload)>;

class EventBus {
 public:
  virtual ~EventBus() = default;
  virtual zz::base::Result<> Close(const zz::base::Context& ctx) = 0;
  virtual zz::base::Result<> Publish(const zz::base::Context& ctx, std::string_view topic,
                                     std::string_view payload) = 0;
  virtual zz::base::Result<> Subscribe(const zz::base::Context& ctx, std::string_view topic, EventHandler handler) = 0;
};

// The defaults: a tracer whose spans record nothing (its span context is
// never valid, with empty ids) and a bus that accepts everything and delivers
// nothing. Each call returns a shared instance; they hold no state.
std::shared_ptr<Tracer> noopTracer();
std::shared_ptr<EventBus> noopEventBus();

}  // namespace zz::zividiv
