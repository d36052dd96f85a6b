/*
 * Builds and searches chains of immutable nodes held by shared pointers. Each wrap makes a new
 * node whose cause is the current one and whose message already holds the full text, so reading a
 * message needs no walk down the chain, while both Is overloads do walk it. Sentinels are compared
 * by address, not by text.
 */
#include "base/error.h"

namespace zz::base {

Error::Error(std::string message) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  node_ = std::move(n);
}

Error::Error(const Sentinel& sentinel) {
  auto n = std::make_shared<Node>();
  n->message = sentinel.text;
  // Only the address is kept, so the sentinel must outlive every error that refers to it.
  n->sentinel = &sentinel;
  node_ = std::move(n);
}

Error Error::Tagged(const Sentinel& sentinel, std::string message) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->sentinel = &sentinel;
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

Error Error::Because(const Sentinel& sentinel, std::string_view why) {
  std::string m(sentinel.text);
  m += ": ";
  m += why;
  return Tagged(sentinel, std::move(m));
}

Error Error::Wrap(std::string_view op) const {
  std::string m;
  m.reserve(op.size() + 2 + node_->message.size());
  m.append(op).append(": ").append(node_->message);
  return WrapAs(std::move(m));
}

Error Error::Wrap(const Sentinel& sentinel) const {
  return WrapTagged(sentinel, std::string(sentinel.text) + ": " + node_->message);
}

Error Error::WrapAs(std::string message) const {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->cause = node_;
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

Error Error::WrapTagged(const Sentinel& sentinel, std::string message) const {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->sentinel = &sentinel;
  n->cause = node_;
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

bool Error::Is(const Sentinel& sentinel) const {
  for (const Node* n = node_.get(); n; n = n->cause.get()) {
    if (n->sentinel == &sentinel) return true;
  }
  return false;
}

bool Error::Is(const Error& other) const {
  for (const Node* n = node_.get(); n; n = n->cause.get()) {
    // Copies of an Error share a node and match each other. WithDetail puts a new node in place of
    // the old one, so its result does not match the error it was made from.
    if (n == other.node_.get()) return true;
  }
  return false;
}

std::optional<Error> Error::Cause() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

}  // namespace zz::base
