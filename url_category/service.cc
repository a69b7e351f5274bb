// service.cc - placeholder until the service descriptor lands.
