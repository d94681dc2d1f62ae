def matchups(*a, **k): raise NotImplementedError
