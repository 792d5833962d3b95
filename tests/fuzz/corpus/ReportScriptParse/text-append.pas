var s: String; i: Integer;

procedure P(var t: String);
begin
  t := t + s + 'z';
end;

begin
  for i := 1 to 400000 do s := s + 'ab' + Null;
  s := 'x';
  s := s + 'a' + s;
  P(s);
  try
    while True do
      try
        raise Exception.Create('снова');
      except
      end;
  except
  end;
  for i := 1 to 100000 do Set('V' + IntToStr(i), StringOfChar('v', 1000));
end.
