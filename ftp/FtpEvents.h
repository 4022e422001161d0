#pragma once

#include <QString>
#include <exception>

// The kind of an exception, as shown in error texts ("FtpException", "ESocketException", ...).
QString ExceptionClassName(const std::exception &e);
