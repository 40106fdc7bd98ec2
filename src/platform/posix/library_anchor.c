/* Gives the shared library a source of its own; everything else comes from the core. */
