#pragma once
// The JSON core in one include: generic value, as-read document, reader, writer and record codec.
// See each header for its part of the API.

#include "core/detail/json_document.hpp"  // IWYU pragma: export
#include "core/detail/json_number.hpp"    // IWYU pragma: export
#include "core/json_reader.hpp"           // IWYU pragma: export
#include "core/json_value.hpp"            // IWYU pragma: export
#include "core/json_writer.hpp"           // IWYU pragma: export
#include "core/record.hpp"                // IWYU pragma: export
