"""Reader of VESK exchange-format messages (instances, functions, decision variables)."""
