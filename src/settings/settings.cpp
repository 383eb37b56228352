#include "settings/settings.h"

namespace pelkor {

void storeSetting(Settings& s, Keyword keyword, int32_t value) {
  const KeywordRow& row = keywordRow(keyword);
  switch (row.rule) {
    case StoreRule::limit: value = std::clamp(value, row.min, row.max); break;
    case StoreRule::unchanged: break;
    case StoreRule::push: row.field.pushCurrent(s); break;
  }
  row.field.write(s, value);
}

}  // namespace pelkor
