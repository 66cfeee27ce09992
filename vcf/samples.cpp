#include "vcf/samples.hpp"

namespace callsplit {

Chosen::Chosen(const std::vector<std::string>& header) : names(header), slot(header.size()) {
  for (std::size_t j = 0; j < slot.size(); ++j) slot[j] = static_cast<int>(j);
}

}  // namespace callsplit
