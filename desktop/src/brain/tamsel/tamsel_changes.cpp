#include "brain/tamsel/tamsel_changes.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"

namespace cvn::tamsel {

namespace bj = boost::json;

std::int64_t post_tamsel_changed(brain::Brain& brain, const std::optional<std::string>& company_id,
                                 const std::vector<std::string>& kinds, const std::vector<std::string>& ids) {
  const std::int64_t seq = brain.state<TamselChangeCounter>().seq.fetch_add(1) + 1;
  bj::array kind_list(kinds.begin(), kinds.end());
  bj::array id_list(ids.begin(), ids.end());
  bj::object notice;
  notice["type"] = "tamsel_changed";
  notice["companyId"] = company_id ? bj::value(*company_id) : bj::value(nullptr);
  notice["kind"] = std::move(kind_list);
  notice["ids"] = std::move(id_list);
  notice["seq"] = seq;
  chat::post_ui_message(brain, std::move(notice));
  return seq;
}

void wake_tamsel_runner(brain::Brain& brain) { brain.state<TamselRunnerWake>().notify.notify_one(); }

}  // namespace cvn::tamsel
