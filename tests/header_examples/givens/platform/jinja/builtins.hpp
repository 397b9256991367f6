/*
 * Declares a shared sandboxed Jinja environment without creating one.
 */
#pragma once

extern std::shared_ptr<platform::jinja::SandboxedEnvironment> env;
