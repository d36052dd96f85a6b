#include "zividiv/apperrors/apperrors.h"

#include <string>

namespace zz::zividiv::apperrors {

zz::base::Error Wrapf(const Error& condition, std::string_view detail) {
  std::string msg(condition.text);
  msg.append(": ").append(detail);
  return zz::base::Error(condition).WrapAs(std::move(msg));
}

std::optional<zz::base::Error> Join(std::vector<std::optional<zz::base::Error>> errs) {
  std::vector<zz::base::Error> present;
  for (auto& e : errs) {
    if (e) present.push_back(std::move(*e));
  }
  if (present.empty()) return std::nullopt;
  if (present.size() == 1) return present.front();
  std::string msg;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (i) msg.push_back('\n');
    msg.append(present[i].Message());
  }
  // The first member is the direct cause so that a plain Error::Is still sees
  // it; Is below also visits the others.
  zz::base::Error first = present.front();
  return first.WrapAs(std::move(msg)).WithDetail(Joined{std::move(present)});
}

zz::base::Result<> JoinResult(std::vector<zz::base::Error> errs) {
  std::vector<std::optional<zz::base::Error>> opt(errs.begin(), errs.end());
  auto joined = Join(std::move(opt));
  if (!joined) return {};
  return *joined;
}

bool Is(const zz::base::Error& err, const Error& condition) {
  if (err.Is(condition)) return true;
  // The first join along the chain; joins below it sit inside its members.
  if (const Joined* j = err.As<Joined>()) {
    for (const auto& m : j->members) {
      if (Is(m, condition)) return true;
    }
  }
  return false;
}

}  // namespace zz::zividiv::apperrors
