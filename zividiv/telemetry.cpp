/*
 * Supplies null objects for the tracing and event bus interfaces, so callers can use both without
 * null checks. The classes are hidden in an unnamed namespace and reached through the two factory
 * functions at the end. Contexts pass through the tracer unchanged, and bus calls report success.
 */
#include "zividiv/telemetry.h"

namespace zz::zividiv {

namespace {

class NoopSpanContext final : public SpanContext {
 public:
  bool IsValid() const override { return false; }
  std::string SpanID() const override { return {}; }
  std::string TraceID() const override { return {}; }
};

class NoopSpan final : public Span {
 public:
  void End() override {}
  void RecordError(const zz::base::Error&) override {}
  void SetAttributes(const Attributes&) override {}
};

class NoopTracer final : public Tracer {
 public:
  zz::base::Context ContextWithSpanContext(const zz::base::Context& ctx, std::shared_ptr<const SpanContext>) override {
    // The span context is dropped, so SpanContextFromContext on the result still yields the
    // invalid one.
    return ctx;
  }
  std::shared_ptr<const SpanContext> SpanContextFromContext(const zz::base::Context&) override { return spanContext_; }
  std::pair<zz::base::Context, std::shared_ptr<Span>> Start(const zz::base::Context& ctx, std::string_view,
                                                            const Attributes&) override {
    return {ctx, span_};
  }

 private:
  // Allocated once per tracer, so lookups and Start return non-null pointers without allocating a
  // new object.
  const std::shared_ptr<const SpanContext> spanContext_ = std::make_shared<NoopSpanContext>();
  const std::shared_ptr<Span> span_ = std::make_shared<NoopSpan>();
};

class NoopEventBus final : public EventBus {
 public:
  zz::base::Result<> Close(const zz::base::Context&) override { return {}; }
  zz::base::Result<> Publish(const zz::base::Context&, std::string_view, std::string_view) override { return {}; }
  // Success here does not mean delivery: the handler is discarded uncalled.
  zz::base::Result<> Subscribe(const zz::base::Context&, std::string_view, EventHandler) override { return {}; }
};

}  // namespace

std::shared_ptr<Tracer> noopTracer() {
  // Initialised on the first call, exactly once even when threads race.
  static const std::shared_ptr<Tracer> t = std::make_shared<NoopTracer>();
  return t;
}

std::shared_ptr<EventBus> noopEventBus() {
  static const std::shared_ptr<EventBus> b = std::make_shared<NoopEventBus>();
  return b;
}

}  // namespace zz::zividiv
