#include "brain/context_menus.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "store/json_store.hpp"

namespace cvn::brain {

namespace bj = boost::json;

void register_context_menus(store::JsonStore& store) {
  const auto entry = [](std::string_view id, std::string_view title, std::string_view context) {
    bj::object e;
    e.emplace("id", id);
    e.emplace("title", title);
    e.emplace("contexts", bj::array{bj::value(context)});
    return e;
  };
  bj::object items;
  items.emplace(kContextMenusKey, bj::array{entry("ask-selection", "Ask Corvane about \"%s\"", "selection"),
                                            entry("summarize-page", "Summarize this page with Corvane", "page")});
  store.set_storage_items("session", items);
}

}  // namespace cvn::brain
