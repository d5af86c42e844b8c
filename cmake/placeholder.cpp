// Stands in for a module whose files are still being written.
