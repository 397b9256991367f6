/*
 * Declares a read-only export batch, so examples can send it but not alter it.
 */
#pragma once

extern const platform::otel::ExportBatch batch;
