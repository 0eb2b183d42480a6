// The shared record, entity and filter types and the string formats of record identity.
#pragma once

#include "plugin-api/entity.h"
#include "plugin-api/filter.h"
#include "plugin-api/record.h"
#include "plugin-api/record_id.h"
