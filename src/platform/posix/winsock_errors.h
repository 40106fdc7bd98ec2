// errno and getaddrinfo results as Winsock error numbers.
#pragma once

namespace tvbase::platform {

int winsockFromErrno(int error);
int winsockFromResolverError(int status, int savedErrno);

}  // namespace tvbase::platform
