// The page's preferred language from the process's locale: a tag Intl accepts, whatever the
// locale's name.
#include "bridge/page_language.h"

#include <gtest/gtest.h>

namespace vantorel::gui::test {
namespace {

TEST(PageLanguage, ALocaleNameBecomesATagIntlAccepts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C.UTF-8", "en-US"},      {"C", "en-US"},         {"POSIX", "en-US"},
      {"", "en-US"},             {"en_US.UTF-8", "en-US"}, {"de_DE.UTF-8@euro", "de-DE"},
      {"fr_CA", "fr-CA"},        {"pt_BR.utf8", "pt-BR"}, {"es_419.UTF-8", "es-419"},
      {"en", "en"},              {"EN_gb", "en-GB"},     {"de_DE1", "de"},
      {"1x_US", "en-US"},        {"sr_RS@latin", "sr-RS"}, {"english", "en-US"},
  };
  for (const auto& [locale, tag] : cases) EXPECT_EQ(page_language(locale), tag) << locale;
}

}  // namespace
}  // namespace vantorel::gui::test
