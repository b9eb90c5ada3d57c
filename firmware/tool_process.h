// Whether a program with a given image name runs.  The one platform
// difference of the firmware update: Windows asks the task list program,
// other systems read the process table.
#pragma once

#include <QString>

namespace fw {

enum class ProcessProbe { NotRunning, Running, Unknown };

// Unknown, with the reason in *error, when the test itself failed.
ProcessProbe probe_process(const QString& image_name, QString* error);

}  // namespace fw
