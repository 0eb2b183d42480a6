// Every command kind of execution plans and their builders.
#pragma once

#include "core/internal/pkg/execution/commands/command.h"
#include "core/internal/pkg/execution/commands/entry_commands.h"
#include "core/internal/pkg/execution/commands/file_commands.h"
#include "core/internal/pkg/execution/commands/index_commands.h"
#include "core/internal/pkg/execution/commands/multi_command.h"
#include "core/internal/pkg/execution/commands/notify_commands.h"
