/*
 * Hands the two embedded documents to Parse(); if either can't be read, its error returns before
 * any parsing.
 */
#include "catalog/catalog.h"

#include "embedded/catalog.h"

namespace brm::catalog {

Result<Catalog> Load() {
  const embed::Tree& docs = documents::Files();
  BRM_ASSIGN_OR_RETURN(std::string_view models, docs.ReadFile("models.json"));
  BRM_ASSIGN_OR_RETURN(std::string_view content, docs.ReadFile("content.json"));
  return Parse(models, content);
}

}  // namespace brm::catalog
