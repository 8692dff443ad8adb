/* A one-letter source, far shorter than the 159-character debug dump. */
x
