# Built-in file trees; see brm_embed() once the embedding step exists.
