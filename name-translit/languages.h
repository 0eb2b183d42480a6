// The two languages and the constructors of their readers. Package-internal.
#pragma once

#include <memory>

#include "name-translit/namestranslit.h"

namespace namestranslit {

const Language& Arabic();
const Language& English();

std::shared_ptr<const LanguageNormalizer> NewEnglishNormalizer(const NormalizerOptions& options);
std::shared_ptr<const LanguageNormalizer> NewArabicNormalizer(const NormalizerOptions& options);

}  // namespace namestranslit
